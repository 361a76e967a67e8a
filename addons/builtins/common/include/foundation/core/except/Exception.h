#pragma once
// The message-identified exception over a message-identifier class: thrown
// by value, caught as this instance, as IMsgIDException or as StdBase.
//
//   throw foundation::core::except::Exception<TRELVO::string::MissingNotSupported,
//                                             std::exception, void>(TRELVO::string::MissingNotSupported());
//
// The error identifier is fixed at construction from the identifier's
// catalogue and key (IMsgIDException::get_error_id); copies share the Boost
// error information of the original. An identifier class that has a
// message text of its own (a const member messageText() giving fl::ustring)
// gives the exception's message text; others leave it to the base library.

#include <exception>
#include <string>
#include <type_traits>
#include <utility>

#include "foundation/core/except/IMsgIDException.h"

namespace foundation::core::except {

namespace detail {
template <class T, class = void>
struct has_message_text : std::false_type {};
template <class T>
struct has_message_text<T, std::void_t<decltype(std::declval<const T&>().messageText())>> : std::true_type {};
}  // namespace detail

template <class MsgID, class StdBase = std::exception, class Extra = void>
class Exception : public IMsgIDException, public StdBase {
public:
    explicit Exception(const MsgID& id) : msgId_(id), errorId_(IMsgIDException::get_error_id(id)) {}
    Exception(const Exception&) = default;
    Exception& operator=(const Exception&) = delete;

    // A heap copy of the exact type; the caller owns it.
    virtual Exception* clone() const { return new Exception(*this); }
    // Throws a copy of the exact type.
    [[noreturn]] virtual void rethrow() const { throw *this; }
    ~Exception() override = default;

    const char* what() const noexcept override { return IException::what(); }
    std::string GetID() const override { return errorId_; }
    fl::ustring GetUnicodeMessageTxt() const override {
        if constexpr (detail::has_message_text<MsgID>::value) {
            return msgId_.messageText();
        } else {
            return IMsgIDException::GetUnicodeMessageTxt();
        }
    }
    virtual const resource_core::BaseMsgID& GetBaseMsgIDObj() const { return msgId_; }

private:
    MsgID msgId_;
    std::string errorId_;
};

// Default-constructs the identifier and throws its exception.
template <class MsgID>
[[noreturn]] void throwMsgID() {
    throw Exception<MsgID, std::exception, void>(MsgID());
}

}  // namespace foundation::core::except
