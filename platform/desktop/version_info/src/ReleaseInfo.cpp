/*
 * Keeps the process-wide release family behind a mutex. Each ReleaseInfo copies it when
 * constructed, so a later setReleaseFamily leaves existing objects as they are.
 */
#include "foundation/release_info/ReleaseInfo.h"

#include <mutex>

namespace foundation::release_info {
namespace {
std::mutex& familyMutex() {
    static std::mutex m;
    return m;
}
std::string& family() {
    static std::string f = "R2026a";
    return f;
}
}  // namespace

ReleaseInfo::ReleaseInfo() {
    std::lock_guard<std::mutex> lock(familyMutex());
    family_ = family();
}

namespace testing {
void setReleaseFamily(const std::string& f) {
    std::lock_guard<std::mutex> lock(familyMutex());
    family() = f;
}
}  // namespace testing

}  // namespace foundation::release_info
