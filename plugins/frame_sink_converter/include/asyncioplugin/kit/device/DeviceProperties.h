#pragma once
// The typed property classes of the kit's devices: one value
// (TScalarProperty) or a list of values (TVectorProperty) under a name.
// Devices, converters and the client use these same declarations and tell
// the classes apart by run-time type, so members and operations are fixed.
//
//   TScalarProperty<double> rate("FrameRate", 30.0);
//   const unsigned char flags[] = {0, 2, 1};
//   TVectorProperty<bool> enabled("Enabled", flags, 3);   // false, true, true
//
// The value types made by the converter plug-in are bool, std::string,
// std::u16string, double, float, unsigned long, long, unsigned int, int,
// unsigned short, short, unsigned char and signed char. A null name text
// throws std::logic_error ("basic_string: construction from null is not
// valid") before anything else is read; nothing is made.

#include <cstddef>
#include <string>
#include <type_traits>
#include <vector>

#include "asyncioplugin/interfaces/IPropertyInfo.h"

namespace asyncioplugin::kit::device {

template <typename T>
class TScalarProperty : public asyncioplugin::interfaces::IPropertyInfo {
public:
    TScalarProperty(const char* nameText, const T& valueIn) : name(nameText), value(valueIn) {}

    const char* getName() const override { return name.c_str(); }
    int getAttributes() const override { return 0; }
    void destroy() override { delete this; }

    std::string name;
    T value;
};

template <typename T>
class TVectorProperty : public asyncioplugin::interfaces::IPropertyInfo {
public:
    // A bool list is built from bytes: non-zero is true.
    using Source = std::conditional_t<std::is_same_v<T, bool>, unsigned char, T>;

    // count values from source; a count of 0 reads nothing from source.
    TVectorProperty(const char* nameText, const Source* source, std::size_t count) : name(nameText), values(count) {
        for (std::size_t i = 0; i < count; ++i) values[i] = assign(source[i]);
    }

    const char* getName() const override { return name.c_str(); }
    int getAttributes() const override { return 0; }
    void destroy() override { delete this; }

    std::string name;
    std::vector<T> values;

private:
    static T assign(const Source& s) {
        if constexpr (std::is_same_v<T, bool>)
            return s != 0;
        else
            return s;
    }
};

}  // namespace asyncioplugin::kit::device
