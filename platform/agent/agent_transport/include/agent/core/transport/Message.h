#pragma once
// The byte buffer every agent message travels in, and read-only views of it.
//
//   agent::core::transport::Message m;
//   for (uint8_t b : header) m.push_back(b);
//   auto payload = m.makeView(92, m.size() - 92);   // throws std::out_of_range past the end
//   handle(payload.begin(), payload.end());
//
// A Message is moved, never copied (clone() makes an independent copy).
// Views share the bytes and keep them alive: a view outlives its message and
// always shows the bytes as they were when it was made, because a message
// with views copies its bytes before it changes them. Pointers and iterators
// taken from a message stay valid until it next changes or makes a view.
// A message is safe to read from many threads; changing it is not.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace agent::core::transport {

// Iterator over the bytes of a message or a view.
using MessageIterator = const std::uint8_t*;

class MessageView;

class Message {
public:
    using value_type = std::uint8_t;
    using iterator = std::uint8_t*;
    using const_iterator = MessageIterator;

    Message() = default;
    explicit Message(std::vector<std::uint8_t> bytes);
    Message(const std::uint8_t* data, std::size_t size);
    Message(Message&&) noexcept = default;
    Message& operator=(Message&&) noexcept = default;
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    Message clone() const;

    std::size_t size() const { return bytes_ ? bytes_->size() : 0; }
    bool empty() const { return size() == 0; }
    // The first byte; the message must not be empty.
    std::uint8_t& front();
    std::uint8_t front() const { return *begin(); }
    iterator begin();
    iterator end() { return begin() + size(); }
    const_iterator begin() const { return bytes_ ? bytes_->data() : nullptr; }
    const_iterator end() const { return begin() + size(); }
    const std::uint8_t* data() const { return begin(); }

    void push_back(std::uint8_t byte);
    void append(const std::uint8_t* data, std::size_t size);
    void append(const MessageView& view);
    void reserve(std::size_t size);

    // length bytes from offset; throws std::out_of_range beyond the end.
    MessageView makeView(std::size_t offset, std::size_t length) const;
    MessageView makeView() const;

    std::vector<std::uint8_t> toVector() const { return {begin(), end()}; }

private:
    std::vector<std::uint8_t>& writable();
    std::shared_ptr<std::vector<std::uint8_t>> bytes_;
};

class MessageView {
public:
    using value_type = std::uint8_t;
    using const_iterator = MessageIterator;

    MessageView() = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    MessageIterator begin() const { return bytes_ ? bytes_->data() + offset_ : nullptr; }
    MessageIterator end() const { return begin() + size_; }
    const std::uint8_t* data() const { return begin(); }
    // Byte at i; throws std::out_of_range beyond the end.
    std::uint8_t at(std::size_t i) const;
    std::uint8_t operator[](std::size_t i) const { return begin()[i]; }
    // A part of this view; throws std::out_of_range beyond its end.
    MessageView makeView(std::size_t offset, std::size_t length) const;
    // An independent message holding these bytes.
    Message toMessage() const { return Message(data(), size()); }
    std::vector<std::uint8_t> toVector() const { return {begin(), end()}; }

private:
    friend class Message;
    MessageView(std::shared_ptr<const std::vector<std::uint8_t>> bytes, std::size_t offset, std::size_t size)
        : bytes_(std::move(bytes)), offset_(offset), size_(size) {}
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    std::size_t offset_ = 0;
    std::size_t size_ = 0;
};

}  // namespace agent::core::transport
