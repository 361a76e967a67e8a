#include "agent/persistentstorage/messages/AvroMessage.h"

#include <boost/iostreams/stream.hpp>
#include <variant>

#include "agent/core/message/Devices.h"
#include "avro/Stream.h"

namespace agent::persistentstorage::messages {

namespace {

constexpr std::size_t kAvroBufferSize = 8192;

// Closes a stream on every way out; a close that fails while an exception
// is already on its way is dropped so that the first error reaches the caller.
template <typename Stream>
class CloseOnExit {
public:
    explicit CloseOnExit(Stream& s) : s_(s) {}
    ~CloseOnExit() {
        try {
            if (s_.is_open()) s_.close();
        } catch (...) {  // the codec's error is the one the caller needs
        }
    }
    CloseOnExit(const CloseOnExit&) = delete;
    CloseOnExit& operator=(const CloseOnExit&) = delete;

private:
    Stream& s_;
};

// Room for the whole encoding up front: the bytes of a large write or read
// are then not moved again each time the message outgrows its buffer.
constexpr std::size_t kFixedPart = 64;  // ids, branch, status, lengths and the array's framing

std::size_t payloadSize(const RequestItem& item) {
    const auto* write = std::get_if<request::Write>(&item.variant());
    return write ? write->bytesToWrite.size() : 0;
}

std::size_t payloadSize(const ResponseItem& item) {
    const auto* read = std::get_if<response::ReadResponse>(&item.variant());
    return read ? read->data.size() : 0;
}

template <typename Item>
std::size_t encodedSizeHint(const std::vector<Item>& items) {
    std::size_t n = kFixedPart;
    for (const auto& item : items) n += kFixedPart + payloadSize(item);
    return n;
}

}  // namespace

template <typename Item>
void decodeAvroMessage(std::vector<Item>& target, core::transport::MessageIterator begin,
                       core::transport::MessageIterator end) {
    boost::iostreams::stream<core::message::uint8_t_iterator_source> in(begin, end);
    CloseOnExit<decltype(in)> closer(in);
    auto avroIn = avro::istreamInputStream(in, kAvroBufferSize);
    auto decoder = avro::binaryDecoder();
    decoder->init(*avroIn);
    avro::decode(*decoder, target);
}

template <typename Item>
void encodeAvroMessage(const std::vector<Item>& items, core::transport::Message& message) {
    message.reserve(message.size() + encodedSizeHint(items));
    boost::iostreams::stream<core::message::uint8_t_sink> out(message);
    CloseOnExit<decltype(out)> closer(out);
    auto avroOut = avro::ostreamOutputStream(out, kAvroBufferSize);
    auto encoder = avro::binaryEncoder();
    encoder->init(*avroOut);
    avro::encode(*encoder, items);
    encoder->flush();
    out.flush();
    out.close();
}

template void decodeAvroMessage(std::vector<RequestItem>&, core::transport::MessageIterator,
                                core::transport::MessageIterator);
template void decodeAvroMessage(std::vector<ResponseItem>&, core::transport::MessageIterator,
                                core::transport::MessageIterator);
template void encodeAvroMessage(const std::vector<RequestItem>&, core::transport::Message&);
template void encodeAvroMessage(const std::vector<ResponseItem>&, core::transport::Message&);

}  // namespace agent::persistentstorage::messages
