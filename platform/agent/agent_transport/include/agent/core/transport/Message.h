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
//
// A message can take over a buffer another library allocated (a received
// datagram), and a message can share the bytes of a view; neither copies.
//
//   void freeBody(void* p) { nn_freemsg(p); }
//   Message datagram(static_cast<std::uint8_t*>(body), n, freeBody);
//   Message payload(datagram.makeView(92, n - 92));   // the same bytes

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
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
    // Takes over size bytes at data; release(data) runs once, when neither
    // this message nor any view or message sharing the bytes holds them. A
    // change that needs more room copies the bytes to a buffer of its own.
    // data may be null only with size 0; release must not throw.
    Message(std::uint8_t* data, std::size_t size, void (*release)(void*));
    // Shares the view's bytes; like a view, it keeps them alive and copies
    // them before it changes them while anything else holds them.
    explicit Message(const MessageView& view);
    // The moved-from message is empty.
    Message(Message&& other) noexcept { swap(other); }
    Message& operator=(Message&& other) noexcept {
        Message(std::move(other)).swap(*this);
        return *this;
    }
    Message(const Message&) = delete;
    Message& operator=(const Message&) = delete;

    Message clone() const;

    std::size_t size() const { return size_; }
    bool empty() const { return size() == 0; }
    // The first byte; the message must not be empty.
    std::uint8_t& front();
    std::uint8_t front() const { return *begin(); }
    iterator begin();
    iterator end() { return begin() + size(); }
    const_iterator begin() const { return data_; }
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
    // The bytes, for a change in place: copied first while shared.
    std::uint8_t* writable();
    // The bytes as a vector of this message's own, with room for extra more.
    std::vector<std::uint8_t>& growable(std::size_t extra);
    void own(std::vector<std::uint8_t> bytes);
    void swap(Message& other) noexcept {
        owner_.swap(other.owner_);
        std::swap(vector_, other.vector_);
        std::swap(data_, other.data_);
        std::swap(size_, other.size_);
    }

    std::shared_ptr<void> owner_;                  // keeps data_ alive: a vector or a taken-over buffer
    std::vector<std::uint8_t>* vector_ = nullptr;  // owner_'s vector when it holds exactly these bytes
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

class MessageView {
public:
    using value_type = std::uint8_t;
    using const_iterator = MessageIterator;

    MessageView() = default;

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    MessageIterator begin() const { return data_; }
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
    MessageView(std::shared_ptr<void> owner, const std::uint8_t* data, std::size_t size)
        : owner_(std::move(owner)), data_(data), size_(size) {}
    std::shared_ptr<void> owner_;
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

}  // namespace agent::core::transport
