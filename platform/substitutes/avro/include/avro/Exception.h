#pragma once
// The one error type of the Avro codec: truncated input, malformed varints,
// lengths and counts beyond the bytes left, union and enum indices out of
// range, nesting too deep, misuse of a union accessor.

#include <stdexcept>
#include <string>

namespace avro {

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace avro
