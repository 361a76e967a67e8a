#pragma once
// The process's micro-service framework and the glue around it: bundle
// installation from a folder, and the diagnostic log the look-ups write to.
//
//     foundation::cppmicroservices::installAndStart(u"/trelvo/bin/tuxpc64/foundation/httpclient");
//     auto framework = foundation::cppmicroservices::getFramework();  // empty until started
//
// A bundle is a shared object ("*.so") in the folder that exports
// kBundleStartSymbol, a BundleStartFunction; starting it calls that function
// with the framework's context, where it registers its services.

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include <cppmicroservices/Framework.h>

#include "fl/ustring.h"

namespace foundation::cppmicroservices {

using BundleStartFunction = void (*)(::cppmicroservices::BundleContext& context);
constexpr const char* kBundleStartSymbol = "vy_bundle_start";

// The running framework of the process, or an empty bundle when none runs.
::cppmicroservices::Framework getFramework();

// Starts the process's framework (nothing when it runs already).
void startFramework();
// Stops it: every service is withdrawn, getFramework is empty again.
void stopFramework();

// Starts the framework when needed, then loads and starts every bundle of the
// folder in name order. A folder that is missing, an object that does not
// load or lacks the start symbol, and a start function that throws are each
// reported through the diagnostic log and skipped. Returns the number of
// bundles started. A relative folder is taken below the installation root
// (fl::filesystem::get_install_path).
std::size_t installAndStart(const fl::ustring& bundleFolder);

namespace detail {

// Writes text() to the diagnostic log (standard error unless a sink is set).
void logMessage(const std::function<std::string()>& text);

// Evaluates check and writes message to the diagnostic log when it yields
// false; always returns.
void assertOnFalse(const std::function<bool()>& check, const std::string& message);

// The folders installAndStart was called with so far, in order.
std::vector<fl::ustring> installAndStartCalls();

// Replaces the diagnostic log's destination; an empty sink restores standard
// error.
void setLogSink(std::function<void(const std::string&)> sink);

}  // namespace detail

}  // namespace foundation::cppmicroservices
