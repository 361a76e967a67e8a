#pragma once
// The kit's report of a broken call contract between a host, a plug-in and
// the client: a programming error of the caller, not a data error. Plug-ins
// raise it instead of ending the process, so the host can report the failed
// condition and its message and carry on; the call that raised it produced
// no result and changed nothing it did not say it changes.
//
//   try { converter->convertDataFromClient(&list); }
//   catch (const asyncioplugin::interfaces::ContractFailure& e) { report(e.condition(), e.what()); }

#include <stdexcept>
#include <string>
#include <utility>

namespace asyncioplugin::interfaces {

class ContractFailure : public std::logic_error {
public:
    // what() is message; condition is the check that failed, as written.
    ContractFailure(const std::string& message, std::string condition)
        : std::logic_error(message), condition_(std::move(condition)) {}
    const std::string& condition() const noexcept { return condition_; }

private:
    std::string condition_;
};

}  // namespace asyncioplugin::interfaces
