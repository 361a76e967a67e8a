#include "foundation/core/except/IMsgIDException.h"

namespace foundation::core::except {

namespace {
fl::ustring widen(const std::string& text) {
    fl::ustring out;
    for (char c : text) out.push_back(static_cast<unsigned char>(c));
    return out;
}
}  // namespace

// Out of line so that the type information lives in this library only and
// catching by base class works across shared libraries.
IException::~IException() = default;
IUserException::~IUserException() = default;
IMsgIDException::~IMsgIDException() = default;

const char* IException::what() const noexcept { return "foundation::core::except::IException"; }

fl::ustring IUserException::ToUstringImpl() const { return widen(what()); }

fl::ustring IMsgIDException::GetUnicodeMessageTxt() const { return widen(GetID()); }

std::string IMsgIDException::get_error_id(const resource_core::BaseMsgID& id) {
    if (id.catalogue().empty()) return id.key();
    return id.catalogue() + ":" + id.key();
}

}  // namespace foundation::core::except
