#include "cppmicroservices/Any.h"

#include <sstream>
#include <stdexcept>

namespace cppmicroservices {

std::string Any::ToString() const {
    struct Render {
        std::string operator()(std::monostate) const { throw std::logic_error("Any::ToString on an empty value"); }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(std::int64_t i) const { return std::to_string(i); }
        std::string operator()(double d) const {
            std::ostringstream out;
            out << d;
            return out.str();
        }
        std::string operator()(const std::string& s) const { return s; }
    };
    return std::visit(Render{}, value_);
}

std::string Any::ToStringNoExcept() const noexcept {
    try {
        return ToString();
    } catch (...) {
        return kNoValueText;
    }
}

}  // namespace cppmicroservices
