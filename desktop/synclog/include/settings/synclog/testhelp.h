#pragma once
// Hooks with which the host's tests observe and steer the activity log
// without files.
//
//   auto capture = settings::synclog::testhelp::installCaptureForTest();
//   settings::synclog::logReceipt(...);
//   settings::synclog::SettingsSyncLog::instance()->flush();
//   auto records = capture->records();     // exactly what was logged, no Begin record
//   settings::synclog::testhelp::uninstallCaptureForTest();
//
// Install and remove captures only while no other thread logs.

#include <memory>
#include <mutex>
#include <vector>

#include "settings/synclog/Record.h"

namespace settings::synclog::testhelp {

// The records the capturing writer received, in arrival order.
class RecordCapture {
public:
    void append(const Record& record);
    std::vector<Record> records() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<Record> records_;
};

// A capturing writer (4096 records, worker "SettingsSyncLog") in place of the
// facade's chain; an empty pointer when it could not be made, and then
// nothing changed.
std::shared_ptr<RecordCapture> installCaptureForTest() noexcept;
// Removes it after delivering what it still held; the log is left inactive.
void uninstallCaptureForTest() noexcept;

// The sites the host's sync code checks; their members are the host's.
// 0 means no site is armed.
enum class AbortSite : int { None = 0 };

// Arms one site (not synchronised: arm before the code under test runs).
void enableAbortFailpointForTest(AbortSite site);
// Throws std::runtime_error "settings sync-abort failpoint" when site is the
// armed one, and disarms it: an armed site fires once. None never throws.
void throwIfAbortFailpointEnabled(AbortSite site);

}  // namespace settings::synclog::testhelp
