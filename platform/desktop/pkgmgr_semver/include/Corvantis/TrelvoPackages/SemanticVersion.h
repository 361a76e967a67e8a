/*
 * Holds three version numbers and a label as given, without checking them, and renders them as
 * UTF-16 text.
 */
#pragma once
// A package's semantic version: major.minor.patch with an optional
// pre-release label.
//
//   SemanticVersion v(1, 2, 0, u"beta");
//   v.toString();   // u"1.2.0-beta"

#include <cstdint>
#include <string>

#include "fl/ustring.h"

namespace Corvantis::TrelvoPackages {

class SemanticVersion {
public:
    SemanticVersion() = default;
    // The label is passed without its hyphen, which toString adds: u"-rc" would come out with two.
    SemanticVersion(std::uint32_t major, std::uint32_t minor, std::uint32_t patch, fl::ustring preRelease = {})
        : major_(major), minor_(minor), patch_(patch), preRelease_(std::move(preRelease)) {}

    std::uint32_t major() const { return major_; }
    std::uint32_t minor() const { return minor_; }
    std::uint32_t patch() const { return patch_; }

    fl::ustring toString() const {
        // Parts are joined as plain decimals without padding, so (2, 10, 0) with no label gives
        // u"2.10.0".
        fl::ustring text = number(major_) + u"." + number(minor_) + u"." + number(patch_);
        if (!preRelease_.empty()) text += u"-" + preRelease_;
        return text;
    }

private:
    // std::to_string yields ASCII digits only here, so widening char by char gives correct UTF-16.
    static fl::ustring number(std::uint32_t n) {
        const std::string digits = std::to_string(n);
        return fl::ustring(digits.begin(), digits.end());
    }

    std::uint32_t major_ = 0;
    std::uint32_t minor_ = 0;
    std::uint32_t patch_ = 0;
    fl::ustring preRelease_;
};

}  // namespace Corvantis::TrelvoPackages
