#pragma once
// The running product's release (libversion_info).

#include <string>

namespace foundation::release_info {

class ReleaseInfo {
public:
    ReleaseInfo();
    // The release family, such as "R2026a".
    std::string getReleaseFamily() const { return family_; }

private:
    std::string family_;
};

namespace testing {
// The family of every ReleaseInfo made from now on.
void setReleaseFamily(const std::string& family);
}  // namespace testing

}  // namespace foundation::release_info
