/*
 * Connects to the local DLT daemon as a TCP client and republishes what it receives as text
 * samples over Fast RTPS. Run drives everything: while connected it stays in ReceiveLoop, which
 * cuts the byte stream into messages and passes them through OnDltMessage, SendChunked and
 * Publish; without a connection it waits and calls Reconnect. The connected field decides which
 * branch is taken and whether the DLT client still has to be cleaned up, so it goes back to 0
 * whenever Run has done that cleanup. The stop flag is polled between these steps and does not
 * interrupt a blocking call.
 */
#include "LogMessageDispatcher.h"

#include <chrono>
#include <cstdlib>
#include <iostream>

#include <fastrtps/types/TypesBase.h>

#include "SampleCodec.h"

namespace vy::daemon {

using namespace eprosima::fastrtps;

std::vector<std::string> ChunkLogLine(std::string text) {
    std::vector<std::string> chunks;
    // The comparison is strict, so a line of exactly 256 characters skips the loop and becomes one
    // unpadded chunk. A line of 600 gives two full chunks here and leaves 88 characters for the
    // last one.
    while (text.size() > kLogChunkSize) {
        chunks.push_back(text.substr(0, kLogChunkSize));
        text.erase(0, kLogChunkSize);
    }
    // Runs for an empty rest too, which is why there is at least one chunk in the result.
    text.resize(kLogChunkSize, ' ');
    chunks.push_back(std::move(text));
    return chunks;
}

LogMessageRTPSHandler::LogMessageRTPSHandler(const std::string& hostName, std::shared_ptr<std::condition_variable>,
                                             const BoardDeployDaemonConfiguration& configuration) {
    participant = createTCPServerParticipant(-1, 126, "LogMessageParticipant", nullptr, ParticipantAddress(),
                                             configuration.logChannel.port, {});
    // The type needs the participant, and the publisher below needs the type's name, so the three
    // are built in this order.
    logType = std::make_unique<StringTopicType>(participant, kSampleBound);
    DaemonLogger().LogDebug() << "LogMessageRTPSHandler const pubTopicDataType = " << logType->typeName();
    publisher = CreatePublisher(participant, logType->typeName(), hostName + "DLTLogMessages", &pubListener, 0, false);
}

// Tears down in reverse order of construction: the publisher uses the type, and both belong to the
// participant.
LogMessageRTPSHandler::~LogMessageRTPSHandler() {
    if (publisher) Domain::removePublisher(publisher);
    logType.reset();
    if (participant) Domain::removeParticipant(participant);
}

void LogMessageRTPSHandler::Publish(std::int32_t code, const std::string& text) {
    // All callers share one sample object. The lock covers both filling and writing it, or a
    // second thread could replace the text before the first one is sent.
    std::lock_guard<std::mutex> lock(publishMutex);
    if (!publisher || !logType->sample) return;
    // The code is put in front of the text in the same string. If the sample does not take the
    // string, nothing is written, so the previous content is not sent again.
    if (logType->sample->set_string_value(EncodeCommandCode(code) + text, MEMBER_ID_INVALID) !=
        types::ReturnCode_t::RETCODE_OK)
        return;
    publisher->write(logType->sample);
}

void LogMessageRTPSHandler::RTPSDevicePubListener::onPublicationMatched(Publisher*, rtps::MatchingInfo& info) {
    if (info.status == rtps::MATCHED_MATCHING)
        DaemonLogger().LogDebug() << "Matched host message receiver!";
    else if (info.status == rtps::REMOVED_MATCHING)
        DaemonLogger().LogDebug() << "Unmatched host message receiver!";
}

LogMessageDispatcher::LogMessageDispatcher(const std::string& hostName,
                                           const BoardDeployDaemonConfiguration& configuration)
    : waitSignal(std::make_shared<std::condition_variable>()), serverHost("localhost") {
    // Has to exist before Reconnect, because Connect reports its outcome through this channel.
    logChannel = std::make_shared<LogMessageRTPSHandler>(hostName, waitSignal, configuration);
    Reconnect();
}

LogMessageDispatcher::~LogMessageDispatcher() {
    stopFlag.exchange(true);
    // Run sets connected to 0 after its own cleanup, so a client it has already closed is not
    // cleaned up a second time here.
    if (connected == 1) dlt_client_cleanup(&client, verbose);
    // Left over by a failed connection attempt.
    std::free(client.servIP);
    client.servIP = nullptr;
}

void LogMessageDispatcher::PublishStatus() { logChannel->Publish(connected == 1 ? DltConnected : DltNotConnected, ""); }

void LogMessageDispatcher::Connect() {
    // A failed attempt keeps the server address the library copied; a new
    // attempt would copy it again and lose the old copy.
    std::free(client.servIP);
    client.servIP = nullptr;
    dlt_client_init(&client, verbose);
    if (client.mode == DLT_CLIENT_MODE_TCP) {
        if (dlt_client_set_server_ip(&client, serverHost.data()) == -1) {
            std::cerr << "set server ip didn't succeed\n";
            return;
        }
        if (client.servIP == nullptr) {
            std::cerr << "ERROR: No hostname selected\n";
            dlt_client_cleanup(&client, verbose);
            return;
        }
    }
    // The ID that OnDltMessage falls back on for messages that carry none of their own.
    dlt_set_id(ecuId, "ECU1");
    if (dlt_client_connect(&client, verbose) == DLT_RETURN_OK) {
        connected = 1;
        socket = client.sock;
        DaemonLogger().LogDebug() << "Connection to dlt-daemon successful";
    } else {
        connected = 0;
        DaemonLogger().LogDebug() << "Connection to dlt-daemon failed";
    }
    PublishStatus();
}

void LogMessageDispatcher::Reconnect() {
    // Keeps a live connection: Connect would initialise the client structure over an open socket.
    if (connected == 1) return;
    socket = -1;
    verbose = 0;
    Connect();
}

void LogMessageDispatcher::Run() {
    for (;;) {
        if (stopFlag.load()) {
            if (connected == 1) {
                dlt_client_cleanup(&client, verbose);
                connected = 0;
            }
            return;
        }
        if (connected == 1) {
            ReceiveLoop();
            // On a stop the cleanup is left to the top of the loop. Otherwise the connection was
            // lost, and the next turn goes to the wait below.
            if (!stopFlag.load()) {
                dlt_client_cleanup(&client, verbose);
                connected = 0;
            }
            continue;
        }
        DaemonLogger().LogDebug() << "Wait for 10 seconds before attempting dlt-daemon connect";
        std::unique_lock<std::mutex> lock(waitMutex);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A notification or a spurious wakeup only leads back to waiting. The deadline is a fixed
        // point in time, so such wakeups do not stretch the 10 seconds.
        while (waitSignal->wait_until(lock, deadline) != std::cv_status::timeout) {
        }
        Reconnect();
        // Connect leaves early without a status when the server address cannot be set; this call
        // reports the state in that case too.
        PublishStatus();
    }
}

void LogMessageDispatcher::ReceiveLoop() {
    DltMessage message;
    if (dlt_message_init(&message, 0) != DLT_RETURN_OK) return;
    for (;;) {
        if (stopFlag.load()) break;
        // Zero or less means that the connection was closed or failed; returning lets Run clean up
        // and reconnect.
        if (dlt_receiver_receive(&client.receiver) <= 0) break;
        bool removed = true;
        // One receive can bring several messages and the start of another. The loop takes out the
        // complete ones and ends at the first that cannot be read.
        while (dlt_message_read(&message, reinterpret_cast<std::uint8_t*>(client.receiver.buf),
                                static_cast<unsigned>(client.receiver.bytesRcvd), 0, verbose) == DLT_MESSAGE_ERROR_OK) {
            OnDltMessage(&message);
            // The header size counts a storage header that is not part of the network stream, so
            // it is subtracted; a serial header, if found, is in the stream and is added. With a
            // 16-byte storage header, headersize 42 and datasize 20 give 46 bytes to remove.
            const int size = static_cast<int>(message.headersize + message.datasize - sizeof(DltStorageHeader)) +
                             (message.found_serialheader ? static_cast<int>(sizeof(dltSerialHeader)) : 0);
            if (dlt_receiver_remove(&client.receiver, size) != DLT_RETURN_OK) {
                removed = false;
                break;
            }
        }
        // Moves an incomplete message to the front of the buffer, so that the next receive appends
        // the rest of it. The flag is needed because the break above leaves only the inner loop.
        if (!removed || dlt_receiver_move_to_begin(&client.receiver) != DLT_RETURN_OK) break;
    }
    dlt_message_free(&message, 0);
}

void LogMessageDispatcher::OnDltMessage(DltMessage* message) {
    if (!message) return;
    // Messages from the network come without a storage header, yet the header text is rendered
    // from it. It is filled in first, with the message's own ECU ID if the header type says there
    // is one.
    if (DLT_IS_HTYP_WEID(message->standardheader->htyp))
        dlt_set_storageheader(message->storageheader, message->headerextra.ecu);
    else
        dlt_set_storageheader(message->storageheader, ecuId);
    std::string line;
    // Header and payload are rendered into the same buffer, so the header has to be copied into
    // the line before the payload overwrites it.
    dlt_message_header(message, text.data(), text.size(), verbose);
    line += text.data();
    line += " [";
    dlt_message_payload(message, text.data(), text.size(), DLT_OUTPUT_ASCII, verbose);
    line += text.data();
    line += "]\n";
    SendChunked(line);
}

void LogMessageDispatcher::SendChunked(const std::string& line) {
    // The line's newline comes before the padding, so in the last chunk it separates the text from
    // the trailing spaces.
    for (const auto& chunk : ChunkLogLine(line)) logChannel->Publish(LogChunk, chunk);
}

}  // namespace vy::daemon
