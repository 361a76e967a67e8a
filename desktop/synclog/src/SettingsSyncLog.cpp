/*
 * Puts a process-wide log object in front of the queue and file writer, and keeps logging failures
 * away from the calling code. activate builds the chain from environment settings; logRecordOf
 * stamps a record and passes it to log, which puts a Begin record ahead of the first one and hands
 * both to the queue. mutex_ serialises changes of the writer and opt-in state, sessionMutex_
 * guards the session text and the Begin step, and where both are held mutex_ is taken first. The
 * logging path reads writer_ without mutex_ and relies on the atomic flags.
 */
#include "settings/synclog/SettingsSyncLog.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <limits>
#include <random>
#include <utility>

#include "fl/i18n/utf.h"
#include "foundation/log/DiagnosticLogger.h"
#include "foundation/usm/scoped_singletons.h"
#include "settings/synclog/FileWriter.h"

namespace settings::synclog {

namespace {

foundation::log::basic_diagnostic_logger<char> facadeChannel("settings::synclog");

constexpr std::uint32_t kFailureLevel = 512;
constexpr std::uint64_t kMaxAgeDaysCap = 3650;

std::string envText(const char* name) { return fl::i18n::to_string(fl::i18n::getenv(name)); }

// Four spellings switch the log off, in upper or lower case, so "OFF" counts. An unset variable or
// other text leaves it on.
bool switchedOff() {
    std::string value = envText("QV_SETTINGS_SYNC_LOG");
    for (char& c : value)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return value == "0" || value == "false" || value == "off" || value == "no";
}

// A plain decimal count; anything else, 0 included, gives fallback.
std::uint64_t readEnvCount(const char* name, std::uint64_t fallback) {
    const std::string value = envText(name);
    if (value.empty()) return fallback;
    std::uint64_t number = 0;
    for (char c : value) {
        if (c < '0' || c > '9') return fallback;
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Checks before multiplying, so number cannot overflow: after 1844674407370955161 a digit
        // 5 still fits and gives the 64-bit maximum, while a 6 returns fallback.
        if (number > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return fallback;
        number = number * 10 + digit;
    }
    return number == 0 ? fallback : number;
}

Limits readLimits() {
    Limits limits;
    limits.maxFiles = readEnvCount("QV_SETTINGS_SYNC_LOG_MAX_FILES", 5);
    // 99999 days becomes 3650, but 0 becomes 30, because readEnvCount treats it as no answer.
    // Limits not set here keep their defaults.
    limits.maxAgeDays = std::min(readEnvCount("QV_SETTINGS_SYNC_LOG_MAX_AGE_DAYS", 30), kMaxAgeDaysCap);
    return limits;
}

// UTC, like the record times, in the form 20240102-030405. The stamp goes into file names, hence
// no colons.
std::string startStampNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char text[32];
    std::snprintf(text, sizeof text, "%04d%02d%02d-%02d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    return text;
}

// 32 random bits as eight hex digits, padded with zeros: 0xBEEF gives 0000beef. random_device may
// throw, which activate catches.
std::string makeSessionId() {
    std::random_device device("default");
    char text[16];
    std::snprintf(text, sizeof text, "%08x", static_cast<unsigned>(static_cast<std::uint32_t>(device())));
    return text;
}

Record ownRecord(SyncFunction function, SyncResult result, std::string detail) {
    Record record;
    record.time = recordTimeNow();
    record.function = function;
    record.action = SyncAction::None;
    record.result = result;
    record.detail = std::move(detail);
    return record;
}

const char* boolText(bool value) { return value ? "true" : "false"; }

// Deleting the owner is what shuts the writer down, through its destructor.
void tearDownOwner(void* owner) { delete static_cast<SettingsSyncLogOwner*>(owner); }

}  // namespace

std::shared_ptr<SettingsSyncLog>& SettingsSyncLog::instance() {
    static std::shared_ptr<SettingsSyncLog> theLog = std::make_shared<SettingsSyncLog>();
    return theLog;
}

SettingsSyncLog::SettingsSyncLog() = default;

// The writer goes first, while the flags its file writer's callback clears
// are still there.
SettingsSyncLog::~SettingsSyncLog() { writer_.reset(); }

void SettingsSyncLog::activate(const fl::filesystem::basic_path& folder, std::string release) noexcept {
    try {
        std::lock_guard lock(mutex_);
        if (activated_.load(std::memory_order_acquire)) return;
        // Leaves activated_ unset, so a later call reads the environment again.
        if (switchedOff()) return;
        const Limits limits = readLimits();
        {
            std::lock_guard sessionLock(sessionMutex_);
            sessionText_ = composeSessionText(release, limits);
        }
        sessionBegun_.store(false, std::memory_order_release);
        const std::int64_t pid = ::getpid();
        // The callback runs on whichever thread writes the batch, so it touches nothing but an
        // atomic flag; taking mutex_ there could deadlock with a thread that holds it while
        // joining the worker.
        auto fileWriter = std::make_unique<FileWriter>(
            folder, makeSessionId(), startStampNow(), pid, [this] { logging_.store(false, std::memory_order_release); },
            limits, release);
        auto queue = std::make_unique<SettingsSyncLogWriterQueue>(
            static_cast<std::size_t>(
                std::min<std::uint64_t>(limits.maxQueuedRecords, std::numeric_limits<std::size_t>::max())),
            std::move(fileWriter));
        std::exchange(writer_, std::move(queue)).reset();
        // The flags are stored after writer_ is in place: log reads the pointer without mutex_,
        // and the release store paired with its acquire load makes the new writer visible.
        logging_.store(true, std::memory_order_release);
        activated_.store(true, std::memory_order_release);
    } catch (...) {
        try {
            if (facadeChannel.enabled(kFailureLevel) && foundation::log::core::logging_enabled())
                facadeChannel.log(kFailureLevel, "settings sync log failed to activate; staying disabled");
        } catch (...) {
            // Nothing may leave activate; the log stays off either way.
        }
    }
}

void SettingsSyncLog::setSyncOptIn(bool optIn, bool initial) noexcept {
    try {
        std::lock_guard lock(mutex_);
        // Before activation the choice is just remembered; no record is made of it.
        if (!activated_.load(std::memory_order_acquire)) {
            optIn_.store(optIn, std::memory_order_release);
            return;
        }
        // The first known state becomes part of the session text rather than a Changed record. The
        // inner block gives sessionMutex_ back before ensureSessionBegin, which locks it again.
        // Text added after the Begin record went out does not reach it.
        if (initial) {
            optIn_.store(optIn, std::memory_order_release);
            {
                std::lock_guard sessionLock(sessionMutex_);
                sessionText_ += std::string(" optIn=") + boolText(optIn);
            }
            if (optIn) ensureSessionBegin();
            return;
        }
        // exchange returns the previous value, so repeating the current choice logs nothing.
        if (optIn_.exchange(optIn, std::memory_order_acq_rel) == optIn) return;
        // Goes first so that the record of opting in lands behind the Begin record.
        if (optIn) ensureSessionBegin();
        enqueueOptInChange(optIn);
    } catch (...) {
        // A lost opt-in record is not worth a failure of the caller.
    }
}

void SettingsSyncLog::enqueueOptInChange(bool optIn) {
    if (!logging_.load(std::memory_order_acquire) || !writer_) return;
    writer_->enqueue(ownRecord(SyncFunction::OptIn, SyncResult::Changed, std::string("optIn=") + boolText(optIn)));
}

bool SettingsSyncLog::isSyncOptIn() const { return optIn_.load(std::memory_order_acquire); }

bool SettingsSyncLog::isLogging() const { return logging_.load(std::memory_order_acquire); }

// The flag is set only once the Begin record is in the queue, so a record
// of another thread that finds it set lands behind the Begin record.
void SettingsSyncLog::ensureSessionBegin() noexcept {
    try {
        if (sessionBegun_.load(std::memory_order_acquire)) return;
        if (!activated_.load(std::memory_order_acquire) || !writer_) return;
        std::lock_guard sessionLock(sessionMutex_);
        // Checked again under the lock, since another thread may have queued the Begin record
        // between the first test and here. Relaxed is enough because the mutex already orders the
        // two.
        if (sessionBegun_.load(std::memory_order_relaxed)) return;
        writer_->enqueue(ownRecord(SyncFunction::Session, SyncResult::Begin, sessionText_));
        sessionBegun_.store(true, std::memory_order_release);
    } catch (...) {
        // Out of memory for the copy of the session text: the next record tries again.
    }
}

// Tests logging_ alone, not the opt-in state. Once the file writer has failed and cleared the
// flag, records end here.
void SettingsSyncLog::log(Record&& record) noexcept {
    if (!logging_.load(std::memory_order_acquire)) return;
    ensureSessionBegin();
    if (writer_) writer_->enqueue(std::move(record));
}

void SettingsSyncLog::flush() noexcept {
    // Counts calls made while the log is inactive as well.
    flushCallCount_.fetch_add(1, std::memory_order_acq_rel);
    if (activated_.load(std::memory_order_acquire) && writer_) writer_->flush();
}

// The flags and writer_ stay as they are: records logged afterwards still reach the stopped queue,
// which discards them.
void SettingsSyncLog::processShutdown() noexcept {
    if (activated_.load(std::memory_order_acquire) && writer_) writer_->shutdown();
}

void SettingsSyncLog::ensureTeardownOwnerRegistered() {
    // Returns before call_once, so a record logged without an active context does not use up the
    // one registration and a later record can still make it.
    if (!foundation::usm::isRequiredContextActive()) return;
    static std::once_flag registered;
    std::call_once(registered, [] {
        static const std::size_t ownerId = foundation::usm::getNextID();
        // Not kept by the registry (the context closed meanwhile): the
        // deleter tears the owner down at once.
        foundation::usm::insert(ownerId, foundation::usm::Owned(new SettingsSyncLogOwner(instance()), &tearDownOwner));
    });
}

// Swaps in a ready-made writer, or with a null pointer leaves the log inactive so that activate
// can run again.
void SettingsSyncLog::setWriterForTest(std::unique_ptr<SettingsSyncLogWriterQueue> writer) {
    std::lock_guard lock(mutex_);
    // The old writer delivers its rest and joins its worker here, so a failure callback of its
    // sink clears logging_ before the stores below, not after them.
    std::exchange(writer_, std::move(writer)).reset();
    {
        std::lock_guard sessionLock(sessionMutex_);
        sessionText_ = "release=test";
    }
    // Marks the session as begun so that no Begin record is added and a capture holds just what
    // was logged.
    sessionBegun_.store(true, std::memory_order_release);
    const bool installed = writer_ != nullptr;
    logging_.store(installed, std::memory_order_release);
    activated_.store(installed, std::memory_order_release);
}

std::uint64_t SettingsSyncLog::flushCallCountForTest() const { return flushCallCount_.load(std::memory_order_acquire); }

SettingsSyncLogOwner::~SettingsSyncLogOwner() {
    if (log_) log_->processShutdown();
}

bool isLogging() { return SettingsSyncLog::instance()->isLogging(); }

// The empty subject makes the formatter leave that field out.
void logReceipt(SyncFunction function, SyncAction action, SyncResult result, std::string detail) noexcept {
    logRecordOf(function, action, result, fl::ustring(), std::move(detail));
}

void logRecordOf(SyncFunction function, SyncAction action, SyncResult result, const fl::ustring& subject,
                 std::string detail) noexcept {
    try {
        // Runs ahead of the log call, so that with an active context the shutdown is arranged
        // before this record is queued.
        SettingsSyncLog::ensureTeardownOwnerRegistered();
        Record record;
        // Taken on the calling thread, so the line shows when the event happened, not when the
        // batch was written.
        record.time = recordTimeNow();
        record.function = function;
        record.action = action;
        record.result = result;
        record.subject = subject;
        record.detail = std::move(detail);
        SettingsSyncLog::instance()->log(std::move(record));
    } catch (...) {
        // A record that cannot be made is lost; the caller's sync goes on.
    }
}

}  // namespace settings::synclog
