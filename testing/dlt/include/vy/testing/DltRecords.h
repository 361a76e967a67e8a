#pragma once
// DLT log messages read back with the DLT library's own file reader, with
// each verbose argument's type info and value, so that a test can tell the
// int32 42 from the string "42".
//
//   for (const auto& m : vy::testing::readDltFile("app.dlt"))
//       if (m.context == "CTX1") EXPECT_EQ(m.args.at(0).signedValue, 42);

#include <cstdint>
#include <string>
#include <vector>

namespace vy::testing {

struct DltArgument {
    // The argument's type info word (DLT_TYPE_INFO_* bits, length, coding).
    std::uint32_t typeInfo = 0;
    bool boolValue = false;
    std::uint64_t unsignedValue = 0;
    std::int64_t signedValue = 0;
    double floatValue = 0;
    // Strings without their terminating NUL; raw data as it is.
    std::string bytes;

    bool isBool() const;
    bool isSigned() const;
    bool isUnsigned() const;
    bool isFloat() const;
    bool isString() const;
    bool isRaw() const;
    // Width of a number in bits (8 to 128), 0 for other types.
    unsigned bits() const;
    // The coding field: 0 ASCII, 1 UTF-8, 2 hexadecimal, 3 binary.
    unsigned coding() const;
};

struct DltRecord {
    std::string ecu;
    std::string app;
    std::string context;
    int level = -1;  // DLT log level of the message (1 fatal to 6 verbose)
    std::vector<DltArgument> args;
    // Arguments that could not be decoded (a short payload); 0 normally.
    int undecoded = 0;

    // The arguments' values as one text, for failure messages.
    std::string text() const;
};

// The verbose log messages of a DLT file (with storage headers, as DLT's file
// output and dlt-receive -o write it), in file order; an incomplete message
// at the end is left out. An unreadable file gives none.
std::vector<DltRecord> readDltFile(const std::string& path);

}  // namespace vy::testing
