#pragma once
// The storage message set in agent transport messages.
//
//   std::vector<RequestItem> items;
//   decodeAvroMessage(items, view.begin(), view.end());
//   transport::Message reply;
//   encodeAvroMessage(responses, reply);
//
// Bytes stream through a 4096-byte standard stream buffer and the codec's
// 8192-byte buffer; no copy of the whole message is made. Codec errors
// (avro::Exception) pass to the caller unchanged: after a failed decode
// the target holds the items decoded before the failure, after a failed
// encode the message may hold part of the encoding. Bytes after the
// encoded record are not read.

#include <vector>

#include "agent/core/transport/Message.h"
#include "agent/persistentstorage/messages/PersistentStorageServiceRequest.h"
#include "agent/persistentstorage/messages/PersistentStorageServiceResponse.h"

namespace agent::persistentstorage::messages {

// Item is RequestItem or ResponseItem.
template <typename Item>
void decodeAvroMessage(std::vector<Item>& target, core::transport::MessageIterator begin,
                       core::transport::MessageIterator end);

// Appends the encoding of items to message.
template <typename Item>
void encodeAvroMessage(const std::vector<Item>& items, core::transport::Message& message);

}  // namespace agent::persistentstorage::messages
