#pragma once
// The notification record of the notification client, and the client's
// parameters handed to local publishers.
//
//   epsnotificationclient::spi::Notification n("id", "topic", content, "", "new", "", "", "");
//   n.getStatus();   // "new"
//
// The eight texts are kept as given; the record also carries a sequence
// number of its own, increasing over the process, that callers never set.

#include <cstdint>
#include <map>
#include <string>

namespace epsnotificationclient::spi {

class Notification {
public:
    Notification(std::string id, std::string topic, std::string content, std::string category, std::string status,
                 std::string source, std::string created, std::string expires);

    const std::string& getId() const { return id_; }
    const std::string& getTopic() const { return topic_; }
    const std::string& getContent() const { return content_; }
    const std::string& getCategory() const { return category_; }
    const std::string& getStatus() const { return status_; }
    const std::string& getSource() const { return source_; }
    const std::string& getCreated() const { return created_; }
    const std::string& getExpires() const { return expires_; }
    std::uint64_t getSequence() const { return sequence_; }

private:
    std::string id_, topic_, content_, category_, status_, source_, created_, expires_;
    std::uint64_t sequence_;
};

// What a host tells a notification client about itself; opaque to publishers.
struct ClientParameters {
    std::map<std::string, std::string> values;
};

}  // namespace epsnotificationclient::spi
