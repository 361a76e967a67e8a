/*
 * Moves the eight texts into the record and numbers it from a counter shared by the process.
 */
#include "epsnotificationclient/spi/Notification.h"

#include <atomic>

namespace epsnotificationclient::spi {
namespace {
// fetch_add returns the old value, so the first record gets 1, and records constructed in parallel
// get different numbers.
std::atomic<std::uint64_t> nextSequence{1};
}

Notification::Notification(std::string id, std::string topic, std::string content, std::string category,
                           std::string status, std::string source, std::string created, std::string expires)
    : id_(std::move(id)),
      topic_(std::move(topic)),
      content_(std::move(content)),
      category_(std::move(category)),
      status_(std::move(status)),
      source_(std::move(source)),
      created_(std::move(created)),
      expires_(std::move(expires)),
      sequence_(nextSequence.fetch_add(1)) {}

}  // namespace epsnotificationclient::spi
