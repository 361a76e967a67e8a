#pragma once
// The add-on types of the suite's own add-ons.

namespace addons::registry::AddOnType {

extern const char* const PRODUCT;          // "product"
extern const char* const SUPPORT_PACKAGE;  // "support_package"

}  // namespace addons::registry::AddOnType
