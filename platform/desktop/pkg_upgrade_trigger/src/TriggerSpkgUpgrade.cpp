/*
 * Answers the readiness query from two process-wide atomics that the testing functions set; while
 * the failure switch is on, the query throws whatever the stored answer is.
 */
#include "install/spkg_upgrade/TriggerSpkgUpgrade.h"

#include <atomic>
#include <stdexcept>

namespace install::spkg_upgrade {
namespace {
std::atomic<bool> ready{false};
std::atomic<bool> fails{false};
}  // namespace

bool TriggerSpkgUpgrade::isReadytoTrigger() const {
    if (fails) throw std::runtime_error("upgrade readiness unknown");
    return ready;
}

namespace testing {
void setReadyToTrigger(bool r) { ready = r; }
void setQueryFails(bool f) { fails = f; }
}  // namespace testing

}  // namespace install::spkg_upgrade
