#pragma once
// Root classes of the suite's exceptions. A message-identified exception
// carries an identifier of colon-separated parts (component:area:identifier)
// that callers compare as text, for example "sqldb:ssdb:AlreadyExists".
// The root's Boost exception part carries the error information and the
// throw location (empty and line -1 unless the thrower adds them).

#include <string>

#include <boost/exception/exception.hpp>

#include "fl/ustring.h"
#include "resource_core/BaseMsgID.h"

namespace foundation::core::except {

class IException : public boost::exception {
public:
    virtual ~IException();
    // The root's own text, "foundation::core::except::IException"; classes
    // with a text of their own override it.
    virtual const char* what() const noexcept = 0;
};

class IUserException : public IException {
public:
    ~IUserException() override;
    // The text for the user: what() as UTF-16 (bytes above 0x7F taken as
    // Latin-1).
    virtual fl::ustring ToUstringImpl() const;
};

class IMsgIDException : public IUserException {
public:
    ~IMsgIDException() override;
    // The message identifier, for example "sqldb:ssdb:AlreadyExists".
    virtual std::string GetID() const = 0;
    // The message text for the user. No catalogue texts are loaded here, so
    // it is the identifier as UTF-16.
    virtual fl::ustring GetUnicodeMessageTxt() const;

    // The identifier of a message: catalogue, ":" and key, for example
    // "TRELVO:string:MissingNotSupported" (the arguments do not enter it).
    // An empty catalogue gives the key alone.
    static std::string get_error_id(const resource_core::BaseMsgID& id);
};

}  // namespace foundation::core::except
