/*
 * Reads JSON text between two pointers by recursive descent and reports a status instead of
 * throwing for malformed input. Each entry function at the end builds a Parser and runs one of its
 * methods; containers go through arrayBody and objectBody, which call each other through valueIn.
 * The cursor moves past what was read, or towards the place of failure, and the result is assigned
 * on success alone. Objects treat "qvtype" and "qvdata" specially: a type name makes the data an
 * array of integers rather than doubles.
 */
#include "foundation/json/detail/parse.h"

#include <charconv>
#include <limits>
#include <string_view>

#include "fl/i18n/lcctype.h"
#include "foundation/json/detail/text.h"

namespace foundation::json::detail {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "qvdata" or "qvtype", tested without a length count of the literals.
bool isTypedName(const std::string& name) {
    return name.size() == 6 && name.compare(0, 2, "qv", 2) == 0 &&
           (name.compare(2, 4, "data", 4) == 0 || name.compare(2, 4, "type", 4) == 0);
}

// Characters that show an integer-array element is really another kind of value.
bool endsNoInteger(char c) { return c == '"' || c == '.' || c == 'E' || c == 'e' || c == '{'; }

// Letters of either case give 10 to 15; -1 marks a character that is not a hex digit.
int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// One reading of one text: the end, the comment option and the nesting depth
// shared by every level.
class Parser {
public:
    // Keeps just the end pointer, so the text must outlive the parser.
    Parser(const char* end, bool allowComments) : end_(end), comments_(allowComments) {}

    // Skips blanks and, if allowed, comments, looping because either may follow the other. It
    // cannot fail: an unclosed block comment simply moves the cursor to the end, where the
    // caller's end test catches it.
    void space(const char*& p) const {
        for (;;) {
            while (p != end_ && fl::i18n::lcctype::isspace_ascii(*p)) ++p;
            // A slash that is the last character starts no comment and is left for the caller to
            // refuse.
            if (!comments_ || p == end_ || *p != '/' || p + 1 == end_) return;
            if (p[1] == '*') {
                const char* q = p + 2;
                while (q != end_ && !(*q == '*' && q + 1 != end_ && q[1] == '/')) ++q;
                p = q == end_ ? end_ : q + 2;
            } else if (p[1] == '/') {
                const char* q = p + 2;
                while (q != end_ && *q != '\n') ++q;
                p = q == end_ ? end_ : q + 1;
            } else {
                return;
            }
        }
    }

    // Matches a fixed word. A mismatch leaves the cursor alone, so that keyword can try the next
    // word from the same place.
    parse_status literal(std::string_view word, const char*& cursor, parse_status mismatch) const {
        const std::size_t left = static_cast<std::size_t>(end_ - cursor);
        if (left < word.size()) {
            // Text that ends inside the word is told apart from a wrong word: "tru" gives
            // parse_unexpected_end for "true", while "trx" gives the mismatch status.
            if (left == 0 || word.compare(0, left, cursor, left) == 0) {
                cursor = end_;
                return parse_unexpected_end;
            }
            return mismatch;
        }
        if (word.compare(0, word.size(), cursor, word.size()) != 0) return mismatch;
        cursor += word.size();
        return parse_ok;
    }

    // Reads exactly four hex digits into one UTF-16 unit. A bad digit leaves the cursor on it; too
    // few characters move it to the end.
    parse_status hex4(char16_t& out, const char*& cursor) const {
        if (end_ - cursor < 4) {
            cursor = end_;
            return parse_unexpected_end;
        }
        unsigned v = 0;
        for (int i = 0; i < 4; ++i) {
            const int h = hexValue(cursor[i]);
            if (h < 0) {
                cursor += i;
                return parse_bad_unicode_escape;
            }
            // "00e9" runs through 0, 0, 14 and 14 * 16 + 9 = 233, which is U+00E9.
            v = v * 16 + static_cast<unsigned>(h);
        }
        cursor += 4;
        out = static_cast<char16_t>(v);
        return parse_ok;
    }

    parse_status unicodeEscape(std::string& s, const char*& p) const {
        char16_t units[2];
        parse_status st = hex4(units[0], p);
        if (st != parse_ok) return st;
        std::size_t n = 1;
        if (units[0] >= 0xD800 && units[0] <= 0xDBFF) {
            // Six characters are the backslash, the u and four digits of the second half.
            if (end_ - p < 6) {
                p = end_;
                return parse_unexpected_end;
            }
            if (p[0] != '\\' || p[1] != 'u') return parse_bad_unicode_escape;
            p += 2;
            st = hex4(units[1], p);
            if (st != parse_ok) return st;
            n = 2;
        }
        s += u16_to_u8(std::u16string(units, n));
        return parse_ok;
    }

    // Reads a quoted string, copying plain stretches in one go and decoding escapes in between. On
    // failure out keeps its old value and the cursor shows where reading stopped.
    parse_status string(std::string& out, const char*& cursor) const {
        if (cursor == end_) return parse_unexpected_end;
        if (*cursor != '"') return parse_expected_string;
        const char* p = cursor + 1;
        std::string s;
        parse_status st = parse_ok;
        for (;;) {
            const char* run = p;
            while (p != end_ && *p != '"' && *p != '\\') ++p;
            s.append(run, p);
            if (p == end_) {
                st = parse_unexpected_end;
                break;
            }
            if (*p == '"') {
                ++p;
                break;
            }
            // A backslash as the last character is an unfinished text, not a bad escape.
            if (++p == end_) {
                st = parse_unexpected_end;
                break;
            }
            const char e = *p++;
            switch (e) {
            case '"': s += '"'; break;
            case '/': s += '/'; break;
            case '\\': s += '\\'; break;
            case 'b': s += '\b'; break;
            case 'f': s += '\f'; break;
            case 'n': s += '\n'; break;
            case 'r': s += '\r'; break;
            case 't': s += '\t'; break;
            case 'u': st = unicodeEscape(s, p); break;
            default:
                // Steps back so that the cursor points at the unknown escape character.
                --p;
                st = parse_bad_escape;
            }
            if (st != parse_ok) break;
        }
        cursor = p;
        if (st == parse_ok) out = std::move(s);
        return st;
    }

    // Finds the extent of the number by the grammar first and converts afterwards, so the
    // conversion sees just the characters accepted here. A fraction or exponent needs at least one
    // digit: "1.x" fails with parse_expected_fraction and "1ex" with parse_expected_exponent.
    parse_status number(double& out, const char*& cursor) const {
        const char* p = cursor;
        const char* first = p;
        auto fail = [&](parse_status st) {
            cursor = p;
            return st;
        };
        // A lone minus at the end of the text is an unfinished number.
        if (p != end_ && *p == '-' && ++p == end_) return fail(parse_unexpected_end);
        if (p == end_) return fail(parse_unexpected_end);
        if (!isDigit(*p)) return fail(parse_expected_digit);
        while (p != end_ && isDigit(*p)) ++p;
        if (p != end_ && *p == '.') {
            if (++p == end_) return fail(parse_unexpected_end);
            if (!isDigit(*p)) return fail(parse_expected_fraction);
            while (p != end_ && isDigit(*p)) ++p;
        }
        if (p != end_ && (*p == 'e' || *p == 'E')) {
            if (++p == end_) return fail(parse_unexpected_end);
            if ((*p == '+' || *p == '-') && ++p == end_) return fail(parse_unexpected_end);
            if (!isDigit(*p)) return fail(parse_expected_exponent);
            while (p != end_ && isDigit(*p)) ++p;
        }
        // The common number goes without a copy; the shared conversion has
        // the last word (out of range, for one).
        const auto direct = std::from_chars(first, p, out);
        // Taken when from_chars reports an error, such as a magnitude that a double cannot hold,
        // or stops before the end found above.
        if (direct.ec != std::errc() || direct.ptr != p) out = string_to_double(get_utf8_string(first, p));
        cursor = p;
        return parse_ok;
    }

    // Reads one value starting exactly at the cursor. Leading space is not skipped, so a blank
    // there is refused, and text behind the value is left for the caller to judge.
    parse_status value(Value& out, const char*& cursor) {
        if (cursor == end_) return parse_unexpected_end;
        // Only the alternative that the first character can begin reads past
        // the start; every other one fails there, and on that tie the string
        // attempt (status 8) is the one reported.
        const char c = *cursor;
        parse_status st;
        if (c == '"') {
            std::string s;
            st = string(s, cursor);
            if (st == parse_ok) out = Value(std::move(s));
        } else if (c == '-' || isDigit(c)) {
            double d = 0;
            st = number(d, cursor);
            if (st == parse_ok) out = Value(d);
        } else if (c == '{') {
            Object o;
            st = object(o, cursor);
            if (st == parse_ok) out = Value(std::move(o));
        } else if (c == '[') {
            Array a;
            st = array(a, cursor);
            if (st == parse_ok) out = Value(std::move(a));
        } else {
            st = keyword(out, cursor);
        }
        return st;
    }

    // Tries the three words in turn, moving on only after a mismatch. For "nul" the first two
    // mismatch and "null" reports the early end. When none fits, the status is
    // parse_expected_string, as explained in value.
    parse_status keyword(Value& out, const char*& cursor) const {
        parse_status st = literal("true", cursor, parse_expected_bool);
        if (st == parse_ok) {
            out = Value(true);
            return st;
        }
        if (st == parse_expected_bool) {
            st = literal("false", cursor, parse_expected_bool);
            if (st == parse_ok) {
                out = Value(false);
                return st;
            }
        }
        if (st == parse_expected_bool) {
            st = literal("null", cursor, parse_expected_null);
            if (st == parse_ok) {
                out = Value(Null{});
                return st;
            }
        }
        return st == parse_unexpected_end ? st : parse_expected_string;
    }

    // Fills a local array and swaps it in on success, so a failed reading leaves out as it was.
    // The cursor moves in both cases.
    parse_status array(Array& out, const char*& cursor) {
        if (cursor == end_) return parse_unexpected_end;
        if (*cursor != '[') return parse_expected_array;
        // Limits recursion, and with it the stack used by deeply nested text. The cursor stays on
        // the opening bracket.
        if (depth_ == kMaxDepth) return parse_too_deep;
        DepthGuard guard(depth_);
        const char* p = cursor + 1;
        Array items;
        const parse_status st = arrayBody(items, p);
        cursor = p;
        if (st == parse_ok) out.swap(items);
        return st;
    }

    // Works like array: members reach out just when the closing brace has been read.
    parse_status object(Object& out, const char*& cursor) {
        if (cursor == end_) return parse_unexpected_end;
        if (*cursor != '{') return parse_expected_object;
        if (depth_ == kMaxDepth) return parse_too_deep;
        DepthGuard guard(depth_);
        const char* p = cursor + 1;
        Object members;
        const parse_status st = objectBody(members, p);
        cursor = p;
        if (st == parse_ok) out.swap(members);
        return st;
    }

    // Reads data under a type name. Without a name it is an ordinary value; with one it must be an
    // array of integers. The name selects signed or unsigned by its first letter, and its width
    // plays no part: "int8" and "int64" read alike.
    parse_status typedData(const std::string& typeName, Value& out, const char*& cursor) {
        if (typeName.empty()) return value(out, cursor);
        const bool isUnsigned = typeName[0] == 'u';
        if (!is_integer_type_name(typeName)) return parse_unexpected_end;
        Array a;
        const parse_status st = integerArray(a, cursor, isUnsigned);
        if (st == parse_ok) out = Value(std::move(a));
        return st;
    }

    // Does not count towards the nesting depth, since its elements are plain integers and it
    // cannot recurse.
    parse_status integerArray(Array& out, const char*& cursor, bool isUnsigned) const {
        if (cursor == end_) return parse_unexpected_end;
        if (*cursor != '[') return parse_expected_array;
        const char* p = cursor + 1;
        Array items;
        const parse_status st = integerElements(items, p, isUnsigned);
        cursor = p;
        if (st == parse_ok) out = std::move(items);
        return st;
    }

private:
    struct DepthGuard {
        // Counts one level for the lifetime of the guard, so every way out of a container, an
        // exception included, gives the level back.
        explicit DepthGuard(std::size_t& d) : depth(d) { ++depth; }
        ~DepthGuard() { --depth; }
        std::size_t& depth;
    };

    // Builds the value at the cursor where it ends up: place(x) constructs the
    // parent's element from x and returns it, and a container is then filled
    // in that element. A container value moved or copied later would cost
    // an allocation per container (or a deep copy) each time. What failed
    // half-way is dropped with the whole reading.
    template <class Place>
    parse_status valueIn(const char*& cursor, Place&& place) {
        if (cursor == end_) return parse_unexpected_end;
        const char c = *cursor;
        parse_status st;
        if (c == '"') {
            std::string s;
            st = string(s, cursor);
            if (st == parse_ok) place(std::move(s));
        } else if (c == '-' || isDigit(c)) {
            double d = 0;
            st = number(d, cursor);
            if (st == parse_ok) place(d);
        } else if (c == '{' || c == '[') {
            if (depth_ == kMaxDepth) return parse_too_deep;
            DepthGuard guard(depth_);
            const char* p = cursor + 1;
            // The empty container is placed in the parent first and its body read straight into
            // it. The reference from place must stay valid meanwhile, so nothing may be added to
            // the parent until the body is done.
            st = c == '{' ? objectBody(place(Object()).getObject(), p) : arrayBody(place(Array()).getArray(), p);
            cursor = p;
        } else {
            Value v;
            st = keyword(v, cursor);
            if (st == parse_ok) place(std::move(v));
        }
        return st;
    }

    // Moves the elements into a buffer twice the size without copying or
    // reboxing any container they hold.
    static void grow(Array& items) {
        Array bigger;
        // Capacity is requested as 4, 8, 16 and so on, which keeps the number of moves low for
        // long arrays.
        bigger.reserve(items.empty() ? 4 : 2 * items.capacity());
        for (Value& v : items) {
            switch (v.which()) {
            // A fresh empty string or container trades contents with the old one, so its buffer
            // changes owner and is not copied. Scalars are cheap enough to copy.
            case Value::STRING: bigger.emplace_back(std::string()).getString().swap(v.getString()); break;
            case Value::ARRAY: bigger.emplace_back(Array()).getArray().swap(v.getArray()); break;
            case Value::OBJECT: bigger.emplace_back(Object()).getObject().swap(v.getObject()); break;
            default: bigger.push_back(v); break;
            }
        }
        items.swap(bigger);
    }

    // Appends to items, which the caller hands over empty.
    parse_status arrayBody(Array& items, const char*& p) {
        space(p);
        if (p == end_) return parse_unexpected_end;
        if (*p == ']') {
            ++p;
            return parse_ok;
        }
        const auto place = [&items](auto&& x) -> Value& { return items.emplace_back(std::forward<decltype(x)>(x)); };
        for (;;) {
            // Room is made before the element is placed; otherwise emplace_back would reallocate
            // by itself and bypass the swapping in grow.
            if (items.size() == items.capacity()) grow(items);
            const parse_status st = valueIn(p, place);
            if (st != parse_ok) return st;
            space(p);
            if (p == end_) return parse_unexpected_end;
            if (*p == ',') {
                ++p;
                // The loop now demands another value, so a trailing comma as in "[1,]" is an
                // error.
                space(p);
            } else if (*p == ']') {
                ++p;
                return parse_ok;
            } else {
                return parse_expected_array_sep;
            }
        }
    }

    // The "qvtype"/"qvdata" pair of one object, in either order.
    struct Typed {
        // Empty until a known integer type name has been read.
        std::string typeName;
        // Points into the text at the data, so it can be read a second time without a copy.
        const char* dataStart = nullptr;
        // Tells applyType that data has been met which a type name may still have to reinterpret.
        bool dataUnread = false;
    };

    // Reads the value of a "qvtype" or "qvdata" member. Where the data starts is noted before
    // reading, because the type may follow it. With the type already known, the data is read as
    // integers at once.
    parse_status memberValue(const std::string& name, Value& v, const char*& p, Typed& typed) {
        if (name != "qvdata") return value(v, p);
        typed.dataStart = p;
        typed.dataUnread = true;
        try {
            // An exception while reading the data becomes a status, so it does not leave the
            // parser.
            return typedData(typed.typeName, v, p);
        } catch (...) {
            return parse_unexpected_end;
        }
    }

    // After a "qvtype" member: take its name and read an earlier "qvdata" again under it.
    parse_status applyType(const Value& v, Typed& typed, Object& members) {
        // Other names and values that are not strings are ignored here, leaving the member an
        // ordinary one.
        if (v.which() == Value::STRING && is_integer_type_name(v.getString())) typed.typeName = v.getString();
        if (!typed.dataUnread || !is_integer_type_name(typed.typeName)) return parse_ok;
        typed.dataUnread = false;
        // Reads with a cursor of its own, as the main one already stands behind the "qvtype"
        // value.
        const char* q = typed.dataStart;
        Value again;
        parse_status st;
        try {
            st = typedData(typed.typeName, again, q);
        } catch (...) {
            st = parse_unexpected_end;
        }
        // Replaces the first reading: in {"qvdata":[1,2],"qvtype":"uint8"} the data is stored as
        // doubles at first and becomes unsigned integers here.
        if (st == parse_ok) members["qvdata"] = std::move(again);
        return st;
    }

    // An ordinary member, built in its place; a later duplicate is read and
    // dropped, so the first one stays.
    parse_status plainMember(std::string& name, Object& members, const char*& p) {
        // Lives outside the lambda because place returns a reference to it that valueIn may still
        // be filling.
        Value dropped;
        const auto place = [&](auto&& x) -> Value& {
            // Does not overwrite: {"a":1,"a":2} keeps 1. The second value is still parsed, so an
            // error in it fails the object.
            auto [it, inserted] = members.try_emplace(std::move(name), std::forward<decltype(x)>(x));
            if (inserted) return it->second;
            dropped = Value(std::forward<decltype(x)>(x));  // try_emplace left x alone
            return dropped;
        };
        const parse_status st = valueIn(p, place);
        if (st != parse_ok) return st;
        space(p);
        // Success promises objectBody that the cursor is on a character, which it then inspects
        // without an end test; typedMember keeps the same promise.
        return p == end_ ? parse_unexpected_end : parse_ok;
    }

    // A "qvdata" or "qvtype" member: either may have to read the data again.
    parse_status typedMember(std::string& name, Object& members, const char*& p, Typed& typed) {
        Value v;
        const parse_status st = memberValue(name, v, p, typed);
        if (name == "qvtype") {
            const parse_status again = applyType(v, typed, members);
            if (again != parse_ok) return again;
        }
        if (st != parse_ok) return st;
        space(p);
        if (p == end_) return parse_unexpected_end;
        // emplace leaves an existing member of that name in place, so the first duplicate wins
        // here too.
        members.emplace(std::move(name), std::move(v));
        return parse_ok;
    }

    // Inserts into members, which the caller hands over empty.
    parse_status objectBody(Object& members, const char*& p) {
        // Leading space is skipped once here; afterwards each separator skips its own, so every
        // round starts at a member name.
        space(p);
        if (p == end_) return parse_unexpected_end;
        if (*p == '}') {
            ++p;
            return parse_ok;
        }
        Typed typed;
        for (;;) {
            std::string name;
            // Requires a quote, so the trailing comma in {"a":1,} ends in parse_expected_string.
            parse_status st = string(name, p);
            if (st != parse_ok) return st;
            space(p);
            if (p == end_) return parse_unexpected_end;
            if (*p != ':') return parse_expected_colon;
            ++p;
            space(p);
            st = isTypedName(name) ? typedMember(name, members, p, typed) : plainMember(name, members, p);
            if (st != parse_ok) return st;
            if (*p == ',') {
                ++p;
                space(p);
            } else if (*p == '}') {
                ++p;
                return parse_ok;
            } else {
                return parse_expected_object_sep;
            }
        }
    }

    // Turns digits already checked by integerElements into a number. Values out of range are
    // clamped to the nearest limit and not refused: in an unsigned array -5 becomes 0.
    static Value integerValue(const char* digits, const char* digitsEnd, bool negative, bool isUnsigned) {
        const std::size_t n = static_cast<std::size_t>(digitsEnd - digits);
        if (isUnsigned) {
            if (negative) return Value(0UL);
            unsigned long v = 0;
            const unsigned long max = std::numeric_limits<unsigned long>::max();
            for (const char* d = digits; d != digitsEnd; ++d) {
                const unsigned long digit = static_cast<unsigned long>(*d - '0');
                // With a 64-bit unsigned long, 19 digits fit for certain, so the overflow test is
                // needed from 20 on. It asks whether v * 10 + digit would exceed the maximum
                // without computing it.
                if (n > 19 && v > (max - digit) / 10) return Value(max);
                v = v * 10 + digit;
            }
            return Value(v);
        }
        // Up to 18 digits fit a signed 64-bit value, so the plain loop below needs no test; longer
        // ones take the saturating route.
        if (n > 18) return Value(static_cast<long>(to_int64_saturated(digits, digitsEnd, negative)));
        long v = 0;
        for (const char* d = digits; d != digitsEnd; ++d) v = v * 10 + (*d - '0');
        return Value(negative ? -v : v);
    }

    parse_status integerElements(Array& items, const char*& p, bool isUnsigned) const {
        space(p);
        if (p == end_) return parse_unexpected_end;
        if (*p == ']') {
            ++p;
            return parse_ok;
        }
        // Each round starts on a character: the end was ruled out before the loop and again after
        // every comma.
        for (;;) {
            const bool negative = *p == '-';
            if (negative && ++p == end_) return parse_unexpected_end;
            if (p == end_ || !isDigit(*p)) return parse_expected_integer;
            const char* digits = p;
            // A leading zero ends the number, so in "[01]" the 0 is read and the 1 is then refused
            // as a missing separator.
            if (*p == '0')
                ++p;
            else
                while (p != end_ && isDigit(*p)) ++p;
            const char* digitsEnd = p;
            // Names the real problem: "1.5" or "1e3" reports parse_expected_integer instead of a
            // missing separator.
            if (p != end_ && endsNoInteger(*p)) return parse_expected_integer;
            space(p);
            if (p == end_) return parse_unexpected_end;
            items.push_back(integerValue(digits, digitsEnd, negative, isUnsigned));
            // Repeated because space may have been skipped since the first test, as in "1 .5".
            if (endsNoInteger(*p)) return parse_expected_integer;
            if (*p == ',') {
                ++p;
                space(p);
                if (p == end_) return parse_unexpected_end;
            } else if (*p == ']') {
                ++p;
                return parse_ok;
            } else {
                return parse_expected_array_sep;
            }
        }
    }

    const char* end_;
    bool comments_;
    // Containers open at the moment; value, array, object and valueIn all work on the same count.
    std::size_t depth_ = 0;
};

}  // namespace

// A new parser per call means that the depth starts at zero. Text behind the closing brace is not
// examined; the cursor tells the caller where it begins.
parse_status parse_object(Object& out, const char*& cursor, const char* end, bool allowComments) {
    return Parser(end, allowComments).object(out, cursor);
}

// The caller skips leading space first, for example with skip_space, because value expects the
// cursor on the first character.
parse_status parse_value(Value& out, const char*& cursor, const char* end, bool allowComments) {
    return Parser(end, allowComments).value(out, cursor);
}

parse_status parse_array(Array& out, const char*& cursor, const char* end, bool allowComments) {
    return Parser(end, allowComments).array(out, cursor);
}

parse_status parse_string(std::string& out, const char*& cursor, const char* end, bool allowComments) {
    return Parser(end, allowComments).string(out, cursor);
}

// Returns the caller's mismatch status when the word differs, with the cursor unmoved.
parse_status parse_literal(const std::string& word, const char*& cursor, const char* end, bool allowComments,
                           parse_status mismatch) {
    return Parser(end, allowComments).literal(word, cursor, mismatch);
}

parse_status parse_hex4(char16_t& out, const char*& cursor, const char* end, bool allowComments) {
    return Parser(end, allowComments).hex4(out, cursor);
}

void skip_space(const char*& cursor, const char* end, bool allowComments) { Parser(end, allowComments).space(cursor); }

// A name that is not empty and not an integer type gives parse_unexpected_end without moving the
// cursor.
parse_status parse_typed_data(const std::string& typeName, Value& out, const char*& cursor, const char* end,
                              bool allowComments) {
    return Parser(end, allowComments).typedData(typeName, out, cursor);
}

parse_status parse_int64_array(Array& out, const char*& cursor, const char* end, bool allowComments) {
    return Parser(end, allowComments).integerArray(out, cursor, false);
}

parse_status parse_uint64_array(Array& out, const char*& cursor, const char* end, bool allowComments) {
    return Parser(end, allowComments).integerArray(out, cursor, true);
}

// Expects digits alone, without a sign, and stops at the limit as soon as the next digit would
// pass it. An empty range gives 0.
std::int64_t to_int64_saturated(const char* begin, const char* end, bool negative) {
    // Accumulated towards the sign, so the most negative value is reachable.
    std::int64_t v = 0;
    const std::int64_t limit =
        negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    for (const char* d = begin; d != end; ++d) {
        const int digit = *d - '0';
        if (negative) {
            // For the digits 9223372036854775808 the last step has v = -922337203685477580, equal
            // to (limit + 8) / 10, so it goes on and reaches the minimum exactly. A final 9 makes
            // the bound one higher and returns the limit.
            if (v < (limit + digit) / 10) return limit;
            v = v * 10 - digit;
        } else {
            if (v > (limit - digit) / 10) return limit;
            v = v * 10 + digit;
        }
    }
    return v;
}

// Compares whole names with regard to case, so "Int8" or "int" is no type. typedData relies on the
// unsigned names being the ones that begin with u.
bool is_integer_type_name(const std::string& name) {
    static const char* const names[] = {"int64", "int32", "int16", "int8", "uint64", "uint32", "uint16", "uint8"};
    for (const char* n : names)
        if (name == n) return true;
    return false;
}

}  // namespace foundation::json::detail
