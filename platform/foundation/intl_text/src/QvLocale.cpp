/*
 * Keeps one name per locale category, and one process-wide locale that callers read and replace as
 * a whole. global() hands out a copy, so a change to it has no effect on others until it is passed
 * to setGlobal(). Both functions take the same mutex.
 */
#include "fl/i18n/QvLocale.h"

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace fl::i18n {
namespace {

std::mutex& globalMutex() {
    static std::mutex m;
    return m;
}

QvLocale& globalLocale() {
    static QvLocale locale;
    return locale;
}

std::atomic<bool>& queryFails() {
    static std::atomic<bool> fails{false};
    return fails;
}

// Lets the value all through, because setName() takes it as a request to fill every slot. name()
// has no single slot to return for it and must refuse it before calling here.
void checkCategory(int category) {
    if (category < 0 || category > QvLocale::all) throw std::out_of_range("no locale category " + std::to_string(category));
}

}  // namespace

QvLocale::QvLocale(const std::string& name) { names_.fill(name); }

QvLocale QvLocale::global() {
    if (queryFails()) throw std::runtime_error("locale query failed");
    std::lock_guard<std::mutex> lock(globalMutex());
    // The copy is made before the lock is released, so a concurrent setGlobal() cannot change it
    // halfway.
    return globalLocale();
}

void QvLocale::setGlobal(const QvLocale& locale) {
    std::lock_guard<std::mutex> lock(globalMutex());
    globalLocale() = locale;
}

std::string QvLocale::name(int category) const {
    if (category == all) throw std::out_of_range("no locale category " + std::to_string(category));
    checkCategory(category);
    return names_[static_cast<std::size_t>(category)];
}

void QvLocale::setName(int category, const std::string& name) {
    checkCategory(category);
    if (category == all)
        names_.fill(name);
    else
        names_[static_cast<std::size_t>(category)] = name;
}

namespace testing {
void setGlobalQueryFails(bool fails) { queryFails() = fails; }
}  // namespace testing

}  // namespace fl::i18n
