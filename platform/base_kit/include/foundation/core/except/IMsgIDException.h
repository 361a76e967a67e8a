#pragma once
// Root classes of the suite's exceptions. A message-identified exception
// carries an identifier of colon-separated parts (component:area:identifier)
// that callers compare as text, for example "sqldb:ssdb:AlreadyExists".

#include <string>

namespace foundation::core::except {

class IException {
public:
    virtual ~IException();
    virtual const char* what() const noexcept = 0;
};

class IUserException : public IException {
public:
    ~IUserException() override;
};

class IMsgIDException : public IUserException {
public:
    ~IMsgIDException() override;
    // The message identifier, for example "sqldb:ssdb:AlreadyExists".
    virtual std::string GetID() const = 0;
};

}  // namespace foundation::core::except
