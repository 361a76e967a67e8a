#pragma once
// The installer's upgrade flag (libpkg_upgrade_prechecks): one text for the
// process, "pending" until someone sets it.

#include <string>

namespace install::spkg_upgrade {

class SpkgUpgradePrechecks {
public:
    SpkgUpgradePrechecks() = default;
    virtual ~SpkgUpgradePrechecks() = default;
    // Both throw std::runtime_error while a test has made the flag fail;
    // setUpgradeFlag also std::invalid_argument for text that is not UTF-16.
    virtual std::string getUpgradeFlag() const;
    virtual void setUpgradeFlag(const std::u16string& flag) const;
};

namespace testing {
void setUpgradeFlag(const std::string& flag);
std::string upgradeFlag();
// How many times the flag was written through the class.
int writeCount();
void setFlagFails(bool fails);
}  // namespace testing

}  // namespace install::spkg_upgrade
