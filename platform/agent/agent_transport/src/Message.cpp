#include "agent/core/transport/Message.h"

#include <stdexcept>
#include <string>

namespace agent::core::transport {

Message::Message(std::vector<std::uint8_t> bytes)
    : bytes_(std::make_shared<std::vector<std::uint8_t>>(std::move(bytes))) {}

Message::Message(const std::uint8_t* data, std::size_t size)
    : bytes_(std::make_shared<std::vector<std::uint8_t>>(data, data + size)) {}

Message Message::clone() const { return Message(data(), size()); }

// Views hold the same vector; the first change after a view copies it.
std::vector<std::uint8_t>& Message::writable() {
    if (!bytes_)
        bytes_ = std::make_shared<std::vector<std::uint8_t>>();
    else if (bytes_.use_count() > 1)
        bytes_ = std::make_shared<std::vector<std::uint8_t>>(*bytes_);
    return *bytes_;
}

std::uint8_t& Message::front() { return writable().front(); }

Message::iterator Message::begin() { return bytes_ ? writable().data() : nullptr; }

void Message::push_back(std::uint8_t byte) { writable().push_back(byte); }

void Message::append(const std::uint8_t* data, std::size_t size) {
    auto& v = writable();
    v.insert(v.end(), data, data + size);
}

void Message::append(const MessageView& view) { append(view.data(), view.size()); }

void Message::reserve(std::size_t size) { writable().reserve(size); }

MessageView Message::makeView(std::size_t offset, std::size_t length) const {
    if (offset > size() || length > size() - offset)
        throw std::out_of_range("Message view [" + std::to_string(offset) + ", +" + std::to_string(length) +
                                ") beyond " + std::to_string(size()) + " bytes");
    return MessageView(bytes_, offset, length);
}

MessageView Message::makeView() const { return MessageView(bytes_, 0, size()); }

std::uint8_t MessageView::at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("Message view index beyond its end");
    return begin()[i];
}

MessageView MessageView::makeView(std::size_t offset, std::size_t length) const {
    if (offset > size_ || length > size_ - offset) throw std::out_of_range("Message view beyond its end");
    return MessageView(bytes_, offset_ + offset, length);
}

}  // namespace agent::core::transport
