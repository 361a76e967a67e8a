#pragma once
// A small strict JSON reader for the execution manifest, so that the
// libraries carrying the manifest reader need no JSON library. It builds a
// value tree, keeps repeated member names in file order and reports the
// first error with its byte offset.
//
// Every library that compiles this reader keeps its own copy: the symbols
// are hidden so that two libraries in one process never bind to each other.

#include <cstdint>
#include <string>
#include <vector>

#pragma GCC visibility push(hidden)

namespace vy::soa::manifest_utils {

enum class ManifestJsonType : std::int32_t {
    Null = 0,
    Bool = 1,
    Number = 2,
    String = 3,
    Array = 4,
    Object = 5,
};

struct ManifestJsonMember;

struct ManifestJsonValue {
    ManifestJsonType type = ManifestJsonType::Null;
    bool boolean = false;
    bool isIntegral = false;
    bool isNegative = false;
    std::uint64_t unsignedValue = 0;
    double doubleValue = 0.0;
    std::string text;
    std::vector<ManifestJsonValue> elements;
    std::vector<ManifestJsonMember> members;
};

struct ManifestJsonMember {
    std::string name;
    ManifestJsonValue value;
};

struct ManifestJsonError {
    bool failed = false;
    std::uint64_t offset = 0;
    std::string message;
};

// Parses [begin, end); zero bytes are ordinary bytes. On failure the value is
// Null and the error holds the first failure.
[[nodiscard]] bool ParseManifestJson(const char* begin, const char* end, ManifestJsonValue& value,
                                     ManifestJsonError& error);

class ManifestJsonReader {
public:
    ManifestJsonReader(const char* begin, const char* end) : start_(begin), cursor_(begin), end_(end) {}

    bool ParseValue(ManifestJsonValue& value, int depth);
    bool ParseObject(ManifestJsonValue& value, int depth);
    bool ParseArray(ManifestJsonValue& value, int depth);
    bool ParseString(std::string& text);
    bool ParseNumber(ManifestJsonValue& value);
    bool ParseUnicodeEscape(std::string& text);
    bool ParseHex4(std::uint32_t& out);
    void SetError(const char* message);

    void SkipWhitespace();
    bool AtEnd() const { return cursor_ >= end_; }
    const char* Cursor() const { return cursor_; }
    void Advance(std::size_t n) { cursor_ += n; }
    bool HasError() const { return errorPos_ != nullptr; }
    std::uint64_t ErrorOffset() const;
    const std::string& ErrorMessage() const { return errorMessage_; }

    static constexpr int kMaxDepth = 512;

private:
    void SetErrorAt(const char* pos, const char* message);

    const char* start_;
    const char* cursor_;
    const char* end_;
    const char* errorPos_ = nullptr;
    std::string errorMessage_;
};

}  // namespace vy::soa::manifest_utils

#pragma GCC visibility pop
