/*
 * Implements the exchange address lists, the eventfd wake-up item and the adjustable wall clock. A
 * principal's own address list wins over the common one, which comes from the caller or the
 * environment. The wake-up item keeps its state in the kernel's counter alone, and the clock reads
 * its shift from one atomic shared by the process.
 */
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sstream>
#include <system_error>
#include <time.h>

#include "agent/utils/ExchangeAddressesConfigurator.h"
#include "agent/utils/SignallableSelectItem.h"
#include "agent/utils/Time.h"

namespace agent::utils {

ExchangeAddressesConfigurator::ExchangeAddressesConfigurator() {
    const char* env = std::getenv("AGENT_EXCHANGE_ADDRESSES");
    if (env) {
        // Works on a copy because the string from getenv must not be modified. With commas turned
        // into spaces, "a, b" yields a and b without empty entries.
        std::string text(env);
        for (char& c : text)
            if (c == ',') c = ' ';
        std::istringstream in(text);
        for (std::string a; in >> a;) addresses_.push_back(a);
    }
    // Covers a variable that is unset as well as one holding only separators.
    if (addresses_.empty()) addresses_.push_back(defaultExchangeAddress);
}

ExchangeAddressesConfigurator::ExchangeAddressesConfigurator(std::vector<std::string> addresses)
    : addresses_(std::move(addresses)) {}

std::vector<std::string> ExchangeAddressesConfigurator::getExchangeAddresses(
    const std::optional<std::string>& principal) const {
    if (principal) {
        auto it = byPrincipal_.find(*principal);
        if (it != byPrincipal_.end()) return it->second;
    }
    return addresses_;
}

void ExchangeAddressesConfigurator::setAddressesFor(const std::string& principal, std::vector<std::string> addresses) {
    byPrincipal_[principal] = std::move(addresses);
}

SignallableSelectItem::SignallableSelectItem() : fd_(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (fd_ < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

SignallableSelectItem::~SignallableSelectItem() { ::close(fd_); }

void SignallableSelectItem::signal() {
    // A counter above zero is readable; writing 1 more than once keeps it so.
    uint64_t one = 1;
    ssize_t n = ::write(fd_, &one, sizeof one);
    (void)n;  // EAGAIN only at a saturated counter, which is signalled anyway
}

void SignallableSelectItem::unsignal() {
    uint64_t value;
    // One read sets the counter to zero however high it is, so a single unsignal undoes several
    // signals.
    ssize_t n = ::read(fd_, &value, sizeof value);
    (void)n;  // EAGAIN: not signalled, nothing to clear
}

bool SignallableSelectItem::isSignalled() const {
    // A time-out of zero only looks: it neither waits nor clears the signal.
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, 0) == 1 && (p.revents & POLLIN);
}

namespace {
std::atomic<int64_t>& offsetNs() {
    static std::atomic<int64_t> offset{0};
    return offset;
}
}  // namespace

std::uint64_t getCurrentTime() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    int64_t now = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
    return static_cast<std::uint64_t>(now + offsetNs().load());
}

void setTestTimeOffset(std::chrono::nanoseconds offset) { offsetNs().store(offset.count()); }

}  // namespace agent::utils
