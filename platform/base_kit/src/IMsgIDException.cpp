#include "foundation/core/except/IMsgIDException.h"

namespace foundation::core::except {

// Out of line so that the type information lives in this library only and
// catching by base class works across shared libraries.
IException::~IException() = default;
IUserException::~IUserException() = default;
IMsgIDException::~IMsgIDException() = default;

}  // namespace foundation::core::except
