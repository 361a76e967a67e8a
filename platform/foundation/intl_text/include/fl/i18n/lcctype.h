#pragma once
// Character classes that do not depend on the process's locale.

namespace fl::i18n::lcctype {

// True for the six ASCII white-space characters: space, tab, line feed,
// vertical tab, form feed and carriage return; false for every other byte.
constexpr bool isspace_ascii(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace fl::i18n::lcctype
