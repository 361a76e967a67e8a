#pragma once
// The suite's JSON value: one of ten alternatives, in a fixed index order
// that error texts and every user rely on.
//
//   foundation::json::Object o;
//   o["name"] = foundation::json::Value(std::string("x"));
//   foundation::json::Value v(std::move(o));
//   const std::string& name = v["name"].getString();   // throws when not a string
//
// Arrays and objects live in a heap box the value owns alone; copies are
// deep, and moving one out leaves the source holding an empty container of
// the same kind. Typed accessors are strict (a long is not a double) and
// throw std::runtime_error "invalid conversion: <held> to <wanted>" with the
// traits<T>::name texts, leaving the value as it was.

#include <boost/variant.hpp>
#include <stdexcept>
#include <string>

#include "foundation/json/traits.h"

namespace foundation::json {

class Value {
public:
    using variant_type = boost::variant<Undefined, Null, bool, double, std::string, boost::recursive_wrapper<Array>,
                                        boost::recursive_wrapper<Object>, float, long, unsigned long>;

    enum Index { UNDEFINED_INDEX, NULL_INDEX, BOOL, DOUBLE, STRING, ARRAY, OBJECT, FLOAT, LONG, ULONG };

    // The shared undefined value that the const subscript answers for a missing key.
    static const Value UNDEFINED;

    Value() = default;
    Value(Undefined v) : v_(v) {}
    Value(Null v) : v_(v) {}
    Value(bool v) : v_(v) {}
    Value(double v) : v_(v) {}
    Value(std::string v) : v_(std::move(v)) {}
    // A text literal is a string, never the boolean its pointer converts to.
    Value(const char* v) : v_(std::string(v)) {}
    Value(Array v) : v_(std::move(v)) {}
    Value(Object v) : v_(std::move(v)) {}
    Value(float v) : v_(v) {}
    Value(long v) : v_(v) {}
    Value(unsigned long v) : v_(v) {}

    int which() const { return v_.which(); }
    const variant_type& variant() const { return v_; }

    const std::string& getString() const { return get<std::string>(); }
    std::string& getString() { return get<std::string>(); }
    const bool& getBool() const { return get<bool>(); }
    bool& getBool() { return get<bool>(); }
    const Object& getObject() const { return get<Object>(); }
    Object& getObject() { return get<Object>(); }
    const Array& getArray() const { return get<Array>(); }
    Array& getArray() { return get<Array>(); }

    // The member of an object; UNDEFINED for a missing key (nothing inserted).
    const Value& operator[](const char* key) const {
        const Object& o = getObject();
        auto it = o.find(std::string(key));
        return it == o.end() ? UNDEFINED : it->second;
    }
    // The member of an object, inserting an undefined one for a missing key.
    Value& operator[](const char* key) { return getObject()[std::string(key)]; }

    // The traits name of the held alternative.
    const char* typeName() const { return nameOf(which()); }
    static const char* nameOf(int index) {
        static const char* const* const names[] = {
            &traits<Undefined>::name,   &traits<Null>::name,         &traits<bool>::name,   &traits<double>::name,
            &traits<std::string>::name, &traits<Array>::name,        &traits<Object>::name, &traits<float>::name,
            &traits<long>::name,        &traits<unsigned long>::name};
        return index >= 0 && index < 10 ? *names[index] : "?";
    }

private:
    template <typename T>
    const T& get() const {
        if (const T* p = boost::get<T>(&v_)) return *p;
        throw std::runtime_error(std::string("invalid conversion: ") + typeName() + " to " + traits<T>::name);
    }
    template <typename T>
    T& get() {
        if (T* p = boost::get<T>(&v_)) return *p;
        throw std::runtime_error(std::string("invalid conversion: ") + typeName() + " to " + traits<T>::name);
    }

    variant_type v_;
};

}  // namespace foundation::json
