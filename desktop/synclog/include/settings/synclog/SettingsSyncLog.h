#pragma once
// The process-wide entry point of the settings-sync activity log.
//
//   auto& log = settings::synclog::SettingsSyncLog::instance();
//   log->activate(folder, "R2026b");     // once; a second call is ignored
//   log->setSyncOptIn(true, true);        // the state at start, into the Begin record
//   settings::synclog::logRecordOf(SyncFunction::SetSyncedSettings, SyncAction::Compare,
//                                  SyncResult::OutOfSync, u"editor.font", "cloud=12");
//   log->flush();                         // at most 2000 ms
//   log->processShutdown();               // writes what is pending, then nothing more
//
// The environment decides at activation: "QV_SETTINGS_SYNC_LOG" set to 0,
// false, off or no (any case) keeps the log off; "QV_SETTINGS_SYNC_LOG_MAX_FILES"
// (default 5) and "QV_SETTINGS_SYNC_LOG_MAX_AGE_DAYS" (default 30, at most
// 3650) take plain decimal counts, anything else (a sign, a space, 0, a
// number beyond 64 bits) gives the default.
//
// The first record of an activation is preceded by a session Begin record
// whose detail lists the release and the limits. No operation throws; a
// failed activation logs "settings sync log failed to activate; staying
// disabled" on the channel "settings::synclog" (level 512) and may be tried
// again.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "fl/filesystem/path.h"
#include "fl/ustring.h"
#include "settings/synclog/Record.h"
#include "settings/synclog/SettingsSyncLogWriterQueue.h"

namespace settings::synclog {

class SettingsSyncLog {
public:
    // Created on the first call; released when the library is unloaded.
    static std::shared_ptr<SettingsSyncLog>& instance();

    SettingsSyncLog();
    // Shuts the writer down, which writes what is still pending.
    ~SettingsSyncLog();
    SettingsSyncLog(const SettingsSyncLog&) = delete;
    SettingsSyncLog& operator=(const SettingsSyncLog&) = delete;

    void activate(const fl::filesystem::basic_path& folder, std::string release) noexcept;
    // initial: the state at start, appended to the session text; otherwise
    // a real change makes one "optIn" "Changed" record.
    void setSyncOptIn(bool optIn, bool initial) noexcept;
    bool isSyncOptIn() const;
    bool isLogging() const;
    // Enqueues the session Begin record once per activation; does nothing
    // while no writer is installed.
    void ensureSessionBegin() noexcept;
    void log(Record&& record) noexcept;
    void flush() noexcept;
    // Stops the writer after writing what is pending; later records are
    // discarded and a later activate is ignored.
    void processShutdown() noexcept;
    // Hands the facade to the process context's teardown, once it is open.
    static void ensureTeardownOwnerRegistered();

    // For tests: installs writer in place of the chain (an empty one leaves
    // the log inactive); no Begin record is made. Not while other threads log.
    void setWriterForTest(std::unique_ptr<SettingsSyncLogWriterQueue> writer);
    std::uint64_t flushCallCountForTest() const;

private:
    void enqueueOptInChange(bool optIn);

    std::atomic<bool> activated_{false};
    std::atomic<bool> logging_{false};
    std::atomic<bool> optIn_{false};
    std::atomic<bool> sessionBegun_{false};
    std::atomic<std::uint64_t> flushCallCount_{0};
    std::unique_ptr<SettingsSyncLogWriterQueue> writer_;
    std::mutex mutex_;
    // Guards sessionText_ and the Begin record's hand-over: taken inside
    // mutex_ (by setSyncOptIn) and alone (by a first record), always before
    // the writer queue's own lock.
    std::mutex sessionMutex_;
    std::string sessionText_;
};

// Holds the facade for the process context; its teardown shuts the log down.
class SettingsSyncLogOwner {
public:
    explicit SettingsSyncLogOwner(std::shared_ptr<SettingsSyncLog> log) : log_(std::move(log)) {}
    ~SettingsSyncLogOwner();
    SettingsSyncLogOwner(const SettingsSyncLogOwner&) = delete;
    SettingsSyncLogOwner& operator=(const SettingsSyncLogOwner&) = delete;

private:
    std::shared_ptr<SettingsSyncLog> log_;
};

bool isLogging();
// A record with an empty subject, stamped now.
void logReceipt(SyncFunction function, SyncAction action, SyncResult result, std::string detail) noexcept;
void logRecordOf(SyncFunction function, SyncAction action, SyncResult result, const fl::ustring& subject,
                 std::string detail) noexcept;

}  // namespace settings::synclog
