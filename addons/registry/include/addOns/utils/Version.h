#pragma once
// A dotted version text (numbers separated by dots), ordered number by
// number; trailing zeros make no difference.
//
//   addOns::utils::Version a("1.2"), b("1.2.0.1");
//   bool older = a < b;                       // true
//   std::string text = std::string(a);        // "1.2"
//
// Parsing never fails: it keeps the numbers read up to the first place that
// is not "<number>." (white space around numbers and dots is skipped), so a
// text that does not start with a number, or whose first number is beyond
// int, gives the empty version, which equals "0".

#include <string>
#include <vector>

namespace addOns::utils {

class Version {
public:
    explicit Version(const std::string& text);

    // The numbers in decimal joined by "."; empty for no numbers.
    operator std::string() const;

    bool operator<(const Version& other) const;
    bool operator==(const Version& other) const;
    bool operator>(const Version& other) const;
    bool operator<=(const Version& other) const;
    bool operator>=(const Version& other) const;
    bool operator!=(const Version& other) const;

private:
    std::vector<int> numbers_;
};

}  // namespace addOns::utils
