/*
 * Keeps one flag text for the process behind a mutex, and each SpkgUpgradePrechecks object reads
 * and writes that same text, holding no state of its own. The testing functions reach the text
 * directly, past the failure switch and the write count.
 */
#include "install/spkg_upgrade/SpkgUpgradePrechecks.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

#include "fl/i18n/utf.h"

namespace install::spkg_upgrade {
namespace {

std::mutex& flagMutex() {
    static std::mutex m;
    return m;
}
std::string& flag() {
    static std::string f = "pending";
    return f;
}
int writes = 0;
// Atomic because the class methods read it before they take the mutex.
std::atomic<bool> fails{false};

}  // namespace

std::string SpkgUpgradePrechecks::getUpgradeFlag() const {
    if (fails) throw std::runtime_error("upgrade flag unreadable");
    std::lock_guard<std::mutex> lock(flagMutex());
    return flag();
}

void SpkgUpgradePrechecks::setUpgradeFlag(const std::u16string& value) const {
    if (fails) throw std::runtime_error("upgrade flag unwritable");
    // Converted before the lock is taken, so text that cannot be converted throws with the flag
    // and the count unchanged.
    const std::string text = fl::i18n::to_string(value);
    std::lock_guard<std::mutex> lock(flagMutex());
    flag() = text;
    ++writes;
}

namespace testing {
void setUpgradeFlag(const std::string& value) {
    std::lock_guard<std::mutex> lock(flagMutex());
    flag() = value;
}
std::string upgradeFlag() {
    std::lock_guard<std::mutex> lock(flagMutex());
    return flag();
}
int writeCount() {
    std::lock_guard<std::mutex> lock(flagMutex());
    return writes;
}
void setFlagFails(bool f) { fails = f; }
}  // namespace testing

}  // namespace install::spkg_upgrade
