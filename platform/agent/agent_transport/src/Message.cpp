/*
 * Keeps a message's bytes under shared ownership and copies them when a change would be seen by
 * another holder. owner_ keeps the storage alive, while data_ and size_ say where the bytes lie.
 * Changes in place go through writable() and changes of length through growable(), whose callers
 * must then refresh data_ and, if it changed, size_.
 */
#include "agent/core/transport/Message.h"

#include <stdexcept>
#include <string>

namespace agent::core::transport {

Message::Message(std::vector<std::uint8_t> bytes) { own(std::move(bytes)); }

Message::Message(const std::uint8_t* data, std::size_t size) { own(std::vector<std::uint8_t>(data, data + size)); }

Message::Message(std::uint8_t* data, std::size_t size, void (*release)(void*)) {
    // Null data leaves the message without an owner, so release is not called for it.
    if (!data) return;
    owner_ = std::shared_ptr<void>(data, release);
    data_ = data;
    size_ = size;
}

// Shares the view's bytes without copying. The const_cast holds because changes go through
// writable() or growable(), which copy while the view still counts as an owner.
Message::Message(const MessageView& view)
    : owner_(view.owner_), data_(const_cast<std::uint8_t*>(view.data_)), size_(view.size_) {}

Message Message::clone() const { return Message(data(), size()); }

void Message::own(std::vector<std::uint8_t> bytes) {
    auto vector = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    vector_ = vector.get();
    data_ = vector->data();
    size_ = vector->size();
    owner_ = std::move(vector);
}

// Views and sharing messages hold the same bytes; the first change after
// one was made copies them.
std::uint8_t* Message::writable() {
    if (owner_ && owner_.use_count() > 1) own(std::vector<std::uint8_t>(data_, data_ + size_));
    return data_;
}

std::vector<std::uint8_t>& Message::growable(std::size_t extra) {
    // Bytes that came with a release function lie in no vector and cannot grow in place, so they
    // are copied even when nobody shares them.
    if (!vector_ || owner_.use_count() > 1) {
        std::vector<std::uint8_t> copy;
        // Room for the growth is taken with the copy: 10 bytes and an extra of 5 reserve 15, so
        // the insert that follows need not move them again.
        copy.reserve(size_ + extra);
        copy.assign(data_, data_ + size_);
        own(std::move(copy));
    }
    return *vector_;
}

std::uint8_t& Message::front() { return *writable(); }

Message::iterator Message::begin() { return writable(); }

void Message::push_back(std::uint8_t byte) {
    auto& v = growable(1);
    v.push_back(byte);
    data_ = v.data();
    size_ = v.size();
}

void Message::append(const std::uint8_t* data, std::size_t size) {
    auto& v = growable(size);
    v.insert(v.end(), data, data + size);
    data_ = v.data();
    size_ = v.size();
}

// A view of this same message works too: it counts as an owner, so growable() copies first and the
// view's bytes stay where they are.
void Message::append(const MessageView& view) { append(view.data(), view.size()); }

void Message::reserve(std::size_t size) {
    // With 40 bytes held, reserve(100) asks for 60 extra; a size below the present one asks for 0
    // instead of wrapping round.
    auto& v = growable(size > size_ ? size - size_ : 0);
    v.reserve(size);
    data_ = v.data();
}

MessageView Message::makeView(std::size_t offset, std::size_t length) const {
    // Subtracting avoids the overflow that offset + length could have. Of 10 bytes, offset 8 with
    // length 3 throws as 3 > 2, while offset 10 with length 0 gives an empty view.
    if (offset > size() || length > size() - offset)
        throw std::out_of_range("Message view [" + std::to_string(offset) + ", +" + std::to_string(length) +
                                ") beyond " + std::to_string(size()) + " bytes");
    return MessageView(owner_, data_ + offset, length);
}

MessageView Message::makeView() const { return MessageView(owner_, data_, size_); }

std::uint8_t MessageView::at(std::size_t i) const {
    if (i >= size_) throw std::out_of_range("Message view index beyond its end");
    return begin()[i];
}

MessageView MessageView::makeView(std::size_t offset, std::size_t length) const {
    if (offset > size_ || length > size_ - offset) throw std::out_of_range("Message view beyond its end");
    return MessageView(owner_, data_ + offset, length);
}

}  // namespace agent::core::transport
