/*
 * Turns a JSON value into compact text by visiting its variant. serialize() owns the output
 * string, and Writer appends to it through a reference, calling itself for the elements of arrays
 * and objects. Strings and object keys share one escaping routine, and the numeric types share one
 * number routine.
 */
#include <charconv>
#include <cmath>

#include "foundation/json/Value.h"
#include "vy/internal/JsonText.h"

namespace foundation::json {

// traits.h only declares these members; a specialisation without its definition here would fail to
// link once its name is used.
const char* const traits<Undefined>::name = "undefined";
const char* const traits<Null>::name = "null";
const char* const traits<bool>::name = "bool";
const char* const traits<double>::name = "double";
const char* const traits<std::string>::name = "string";
const char* const traits<Array>::name = "array";
const char* const traits<Object>::name = "object";
const char* const traits<float>::name = "float";
const char* const traits<long>::name = "long";
const char* const traits<unsigned long>::name = "unsigned long";

const Value Value::UNDEFINED;

namespace {

void writeString(std::string& out, const std::string& s) {
    out += '"';
    vy::internal::appendJsonEscaped(out, s);
    out += '"';
}

template <typename T>
void writeNumber(std::string& out, T v) {
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(v)) {
            out += "null";
            return;
        }
    }
    // 32 bytes are enough, so the error code is not tested: the longest shortest-form double has
    // 24 characters, as in -2.2250738585072014e-308, and a 64-bit integer has at most 20.
    char buf[32];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

struct Writer : boost::static_visitor<void> {
    std::string& out;
    explicit Writer(std::string& o) : out(o) {}
    void operator()(const Undefined&) const { out += "null"; }
    void operator()(const Null&) const { out += "null"; }
    void operator()(bool b) const { out += b ? "true" : "false"; }
    void operator()(double d) const { writeNumber(out, d); }
    // Kept apart from double so that 0.1f is written as 0.1; widened first, it would become
    // 0.10000000149011612.
    void operator()(float f) const { writeNumber(out, f); }
    void operator()(long l) const { writeNumber(out, l); }
    void operator()(unsigned long u) const { writeNumber(out, u); }
    void operator()(const std::string& s) const { writeString(out, s); }
    void operator()(const Array& a) const {
        out += '[';
        bool first = true;
        for (const auto& e : a) {
            if (!first) out += ',';
            first = false;
            // Passing the same visitor on keeps nested output in the one string. The call depth
            // grows with the nesting of the value.
            boost::apply_visitor(*this, e.variant());
        }
        out += ']';
    }
    void operator()(const Object& o) const {
        out += '{';
        bool first = true;
        // std::map iterates in key order, so the text does not depend on the order of insertion.
        for (const auto& [k, e] : o) {
            if (!first) out += ',';
            first = false;
            writeString(out, k);
            out += ':';
            boost::apply_visitor(*this, e.variant());
        }
        out += '}';
    }
};

}  // namespace

std::string serialize(const Value& value) {
    std::string out;
    Writer w(out);
    boost::apply_visitor(w, value.variant());
    return out;
}

}  // namespace foundation::json
