/*
 * Lets tests swap the log's writer for one that keeps records in memory, and make one chosen abort
 * site throw. Installing a capture wraps a sink in a writer queue and hands that queue to the
 * SettingsSyncLog singleton, while the test shares the RecordCapture and reads it back.
 * Uninstalling passes a null writer.
 */
#include <stdexcept>

#include "settings/synclog/SettingsSyncLog.h"
#include "settings/synclog/testhelp.h"

namespace settings::synclog::testhelp {

namespace {

constexpr std::size_t kCaptureBound = 4096;

AbortSite armedAbortSite = AbortSite::None;

class CapturingSink : public IRecordSink {
public:
    explicit CapturingSink(std::shared_ptr<RecordCapture> capture)
        : capture_(capture.get()), keepAlive_(std::move(capture)) {}

    void writeBatch(std::deque<Record>& batch) override {
        try {
            for (const Record& record : batch) capture_->append(record);
        } catch (...) {
            // Out of memory in the capture: the rest of the batch is lost.
        }
    }

private:
    // Declared before keepAlive_ because members are set in declaration order: get() has to read
    // the constructor's pointer before the move empties it.
    RecordCapture* capture_;
    std::shared_ptr<RecordCapture> keepAlive_;
};

}  // namespace

void RecordCapture::append(const Record& record) {
    std::lock_guard lock(mutex_);
    records_.push_back(record);
}

std::vector<Record> RecordCapture::records() const {
    std::lock_guard lock(mutex_);
    return records_;
}

void RecordCapture::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

std::shared_ptr<RecordCapture> installCaptureForTest() noexcept {
    try {
        auto capture = std::make_shared<RecordCapture>();
        auto queue =
            std::make_unique<SettingsSyncLogWriterQueue>(kCaptureBound, std::make_unique<CapturingSink>(capture));
        SettingsSyncLog::instance()->setWriterForTest(std::move(queue));
        return capture;
    } catch (...) {
        return nullptr;
    }
}

void uninstallCaptureForTest() noexcept {
    try {
        SettingsSyncLog::instance()->setWriterForTest(nullptr);
    } catch (...) {
        // Only the facade's lock can fail here; the capture stays as it was.
    }
}

void enableAbortFailpointForTest(AbortSite site) { armedAbortSite = site; }

void throwIfAbortFailpointEnabled(AbortSite site) {
    // With nothing armed, armedAbortSite is None too, so a call with None would match and throw
    // without the first test.
    if (site == AbortSite::None || site != armedAbortSite) return;
    // Disarms before the throw, so one arming fails one pass and the next goes through.
    armedAbortSite = AbortSite::None;
    throw std::runtime_error("settings sync-abort failpoint");
}

}  // namespace settings::synclog::testhelp
