/*
 * Parses JSON text into a value tree by recursive descent, with one cursor shared by the parsing
 * methods. ParseManifestJson sets up the reader, skips a byte order mark and demands that nothing
 * but whitespace follows the root. ParseValue picks a parser by the first character, and the
 * object and array parsers call it again one level deeper. A parser that succeeds leaves the
 * cursor just past what it read; one that fails records an error and returns false, which its
 * callers pass straight up.
 */
#include "ManifestJson.h"

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "vy/internal/Utf8.h"

namespace vy::soa::manifest_utils {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Returns -1 for a character that is not a hexadecimal digit; ParseHex4 relies on the sign to
// detect it.
int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Expects text that ParseNumber has already checked, so only the range can go wrong: 1e999 ends as
// infinity and 1e-999 as zero. The copy is needed because strtod wants a terminating zero, which
// the input range need not have.
double ToDouble(const char* begin, const char* end) {
    double d = 0.0;
    auto res = std::from_chars(begin, end, d);
    if (res.ec == std::errc::result_out_of_range) {
        // from_chars leaves the value alone on overflow and underflow;
        // strtod gives the usual infinity or zero.
        std::string text(begin, end);
        d = std::strtod(text.c_str(), nullptr);
    }
    return d;
}

}  // namespace

std::uint64_t ManifestJsonReader::ErrorOffset() const {
    // The fallback to the cursor applies when no error was recorded. Offsets count from the start
    // of the input, so they include a skipped byte order mark.
    const char* pos = errorPos_ ? errorPos_ : cursor_;
    return static_cast<std::uint64_t>(pos - start_);
}

void ManifestJsonReader::SetErrorAt(const char* pos, const char* message) {
    if (errorPos_ != nullptr) return;  // the first error is the one reported
    errorPos_ = pos;
    errorMessage_ = message;
}

void ManifestJsonReader::SetError(const char* message) { SetErrorAt(cursor_, message); }

void ManifestJsonReader::SkipWhitespace() {
    while (cursor_ < end_ && (*cursor_ == ' ' || *cursor_ == '\t' || *cursor_ == '\n' || *cursor_ == '\r')) {
        ++cursor_;
    }
}

bool ManifestJsonReader::ParseValue(ManifestJsonValue& value, int depth) {
    // The root has depth 1, so 512 nested arrays are accepted, but a value inside the innermost
    // would be at 513 and fails. The limit bounds the recursion, and with it the stack that a
    // deeply nested input can use.
    if (depth > kMaxDepth) {
        SetError("maximum nesting depth exceeded");
        return false;
    }
    if (AtEnd()) {
        SetError("unexpected end of input");
        return false;
    }
    // The remaining length is tested first so that the comparison stays inside the input. Text
    // after the word is left to the caller: in "truex" the word matches and the "x" is then
    // rejected as a missing separator or as trailing content.
    auto literal = [&](const char* word, std::size_t len) {
        if (static_cast<std::size_t>(end_ - cursor_) < len || std::string(cursor_, len) != word) {
            SetError("invalid literal");
            return false;
        }
        cursor_ += len;
        return true;
    };
    switch (*cursor_) {
    case '"': value.type = ManifestJsonType::String; return ParseString(value.text);
    case '[': return ParseArray(value, depth);
    case '{': return ParseObject(value, depth);
    case 't':
        if (!literal("true", 4)) return false;
        value.type = ManifestJsonType::Bool;
        value.boolean = true;
        return true;
    case 'f':
        if (!literal("false", 5)) return false;
        value.type = ManifestJsonType::Bool;
        value.boolean = false;
        return true;
    case 'n':
        if (!literal("null", 4)) return false;
        value.type = ManifestJsonType::Null;
        return true;
    // Any other character lands here, so a stray one such as "]" or "x" is reported as an invalid
    // number.
    default: return ParseNumber(value);
    }
}

// Expects the cursor on the opening brace, which ParseValue has checked. The empty object is
// handled before the loop, because the loop insists on a member name; that is also why {"a":1,}
// fails after its comma.
bool ManifestJsonReader::ParseObject(ManifestJsonValue& value, int depth) {
    ++cursor_;  // '{'
    value.type = ManifestJsonType::Object;
    SkipWhitespace();
    if (!AtEnd() && *cursor_ == '}') {
        ++cursor_;
        return true;
    }
    for (;;) {
        SkipWhitespace();
        if (AtEnd() || *cursor_ != '"') {
            SetError("expected a quoted member name");
            return false;
        }
        std::string name;
        if (!ParseString(name)) return false;
        SkipWhitespace();
        if (AtEnd() || *cursor_ != ':') {
            SetError("expected ':' after a member name");
            return false;
        }
        ++cursor_;
        SkipWhitespace();
        // The member is appended first and its value parsed in place, which avoids copying a
        // subtree. The reference stays valid because nested calls add only to the child's own
        // vectors. Repeated names are simply appended, so lookups decide which one counts.
        value.members.push_back(ManifestJsonMember{std::move(name), ManifestJsonValue{}});
        if (!ParseValue(value.members.back().value, depth + 1)) return false;
        SkipWhitespace();
        if (AtEnd() || (*cursor_ != ',' && *cursor_ != '}')) {
            SetError("expected ',' or '}' in object");
            return false;
        }
        // The step past the character happens for both ',' and '}', so the next round starts after
        // the comma.
        if (*cursor_++ == '}') return true;
    }
}

bool ManifestJsonReader::ParseArray(ManifestJsonValue& value, int depth) {
    ++cursor_;  // '['
    value.type = ManifestJsonType::Array;
    SkipWhitespace();
    if (!AtEnd() && *cursor_ == ']') {
        ++cursor_;
        return true;
    }
    for (;;) {
        SkipWhitespace();
        // As in ParseObject, the element is filled in place. After a comma a value must follow, so
        // "[1,]" fails when ParseValue meets the "]".
        value.elements.emplace_back();
        if (!ParseValue(value.elements.back(), depth + 1)) return false;
        SkipWhitespace();
        if (AtEnd() || (*cursor_ != ',' && *cursor_ != ']')) {
            SetError("expected ',' or ']' in array");
            return false;
        }
        if (*cursor_++ == ']') return true;
    }
}

bool ManifestJsonReader::ParseString(std::string& text) {
    text.clear();
    ++cursor_;  // opening quote
    for (;;) {
        if (AtEnd()) {
            SetError("unterminated string");
            return false;
        }
        // Unsigned, because bytes from 0x80 up could be negative as plain char and would then be
        // taken for control characters below 0x20. Such bytes are copied as they are.
        const unsigned char c = static_cast<unsigned char>(*cursor_);
        if (c == '"') {
            ++cursor_;
            return true;
        }
        if (c < 0x20) {
            SetError("unescaped control character in string");
            return false;
        }
        if (c != '\\') {
            text.push_back(static_cast<char>(c));
            ++cursor_;
            continue;
        }
        ++cursor_;  // backslash
        if (AtEnd()) {
            SetError("unterminated escape sequence");
            return false;
        }
        const char e = *cursor_;
        switch (e) {
        case '"': text.push_back('"'); break;
        case '/': text.push_back('/'); break;
        case '\\': text.push_back('\\'); break;
        case 'b': text.push_back('\b'); break;
        case 'f': text.push_back('\f'); break;
        case 'n': text.push_back('\n'); break;
        case 'r': text.push_back('\r'); break;
        case 't': text.push_back('\t'); break;
        case 'u':
            ++cursor_;
            if (!ParseUnicodeEscape(text)) return false;
            // ParseUnicodeEscape has already moved past its digits, so the shared increment below
            // must be skipped or it would swallow the next character.
            continue;
        default: SetError("unrecognized escape sequence"); return false;
        }
        ++cursor_;
    }
}

// Reads four digits at the cursor, which moves only on success; an error therefore points at the
// first digit. "00e9" gives 0xE9.
bool ManifestJsonReader::ParseHex4(std::uint32_t& out) {
    if (end_ - cursor_ < 4) {
        SetError("truncated \\u escape");
        return false;
    }
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
        const int d = HexDigitValue(cursor_[i]);
        if (d < 0) {
            SetError("non-hexadecimal digit in \\u escape");
            return false;
        }
        v = (v << 4) | static_cast<std::uint32_t>(d);
    }
    cursor_ += 4;
    out = v;
    return true;
}

bool ManifestJsonReader::ParseUnicodeEscape(std::string& text) {
    std::uint32_t c = 0;
    if (!ParseHex4(c)) return false;
    std::uint32_t cp = c;
    if (c >= 0xD800 && c <= 0xDBFF) {
        if (end_ - cursor_ < 2 || cursor_[0] != '\\' || cursor_[1] != 'u') {
            SetError("unpaired high surrogate in \\u escape");
            return false;
        }
        cursor_ += 2;
        std::uint32_t l = 0;
        if (!ParseHex4(l)) return false;
        if (l < 0xDC00 || l > 0xDFFF) {
            SetError("invalid low surrogate in \\u escape");
            return false;
        }
        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0x3D * 0x400 + 0x200 = 0x1F600.
        cp = 0x10000 + (c - 0xD800) * 0x400 + (l - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
        SetError("unpaired low surrogate in \\u escape");
        return false;
    }
    vy::internal::appendUtf8(text, static_cast<char32_t>(cp));
    return true;
}

// Scans ahead with p and moves the cursor only once the whole number is valid, so errors point at
// its first character. The scan enforces the JSON grammar before any conversion, which would
// accept forms such as "01".
bool ManifestJsonReader::ParseNumber(ManifestJsonValue& value) {
    const char* const first = cursor_;
    const char* p = cursor_;
    auto fail = [&](const char* message) {
        cursor_ = first;
        SetError(message);
        return false;
    };
    bool negative = false;
    if (p < end_ && *p == '-') {
        negative = true;
        ++p;
    }
    if (p >= end_ || !IsDigit(*p)) return fail("invalid number");
    // A leading zero must stand alone: "0", "-0" and "0.5" pass, "01" does not.
    if (*p == '0') {
        ++p;
        if (p < end_ && IsDigit(*p)) return fail("number has a leading zero");
    } else {
        while (p < end_ && IsDigit(*p)) ++p;
    }
    bool integral = true;
    if (p < end_ && *p == '.') {
        integral = false;
        ++p;
        if (p >= end_ || !IsDigit(*p)) return fail("number has no digits after '.'");
        while (p < end_ && IsDigit(*p)) ++p;
    }
    if (p < end_ && (*p == 'e' || *p == 'E')) {
        integral = false;
        ++p;
        if (p < end_ && (*p == '+' || *p == '-')) ++p;
        if (p >= end_ || !IsDigit(*p)) return fail("number has no digits in its exponent");
        while (p < end_ && IsDigit(*p)) ++p;
    }
    value.type = ManifestJsonType::Number;
    value.isNegative = negative;
    value.isIntegral = integral;
    value.doubleValue = ToDouble(first, p);
    value.unsignedValue = 0;
    // unsignedValue is filled only for non-negative integers; -5 keeps 0 there and has its value
    // in doubleValue. 18446744073709551615 still fits, while one more overflows, clears isIntegral
    // and leaves only the rounded double.
    if (integral && !negative) {
        std::uint64_t u = 0;
        auto res = std::from_chars(first, p, u);
        if (res.ec == std::errc()) {
            value.unsignedValue = u;
        } else {
            value.isIntegral = false;
        }
    }
    cursor_ = p;
    return true;
}

bool ParseManifestJson(const char* begin, const char* end, ManifestJsonValue& value, ManifestJsonError& error) {
    value = ManifestJsonValue{};
    error = ManifestJsonError{};
    ManifestJsonReader reader(begin, end);
    // The length test must come first, since the input may be shorter than three bytes.
    if (end - begin >= 3 && static_cast<unsigned char>(begin[0]) == 0xEF &&
        static_cast<unsigned char>(begin[1]) == 0xBB && static_cast<unsigned char>(begin[2]) == 0xBF) {
        reader.Advance(3);
    }
    reader.SkipWhitespace();
    bool ok = reader.ParseValue(value, 1);
    if (ok) {
        reader.SkipWhitespace();
        // Without this check, input such as "{} x" would pass with its tail ignored.
        if (!reader.AtEnd()) {
            reader.SetError("unexpected trailing content after the root value");
            ok = false;
        }
    }
    if (ok) return true;
    error.failed = true;
    error.offset = reader.ErrorOffset();
    error.message = reader.HasError() ? reader.ErrorMessage() : std::string("invalid JSON");
    // Drops the partly built tree, so a caller never sees members read before the error.
    value = ManifestJsonValue{};
    return false;
}

}  // namespace vy::soa::manifest_utils
