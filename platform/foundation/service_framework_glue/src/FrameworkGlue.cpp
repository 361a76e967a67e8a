/*
 * Keeps the process's one framework, its log sink and the list of install calls in a single
 * mutex-guarded object, and loads bundles into that framework. installAndStart resolves the
 * folder, starts the framework if needed and passes each bundle file in turn to startBundle with
 * the framework's context. The mutex is not recursive, so logging and the bundles' start functions
 * run without holding it.
 */
#include "foundation/cppmicroservices/FrameworkGlue.h"

#include <dlfcn.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <vector>

#include "fl/filesystem/filesystem.h"
#include "fl/filesystem/path.h"

namespace foundation::cppmicroservices {
namespace {

namespace fs = std::filesystem;

struct Glue {
    std::mutex mutex;
    ::cppmicroservices::Framework framework;
    // True only after Start has returned; getFramework hands out the stored framework only while
    // this is set.
    bool running = false;
    std::function<void(const std::string&)> sink;
    std::vector<fl::ustring> installCalls;
};
Glue& glue() {
    // Built on first use, so callers do not depend on the initialization order of other static
    // objects.
    static Glue g;
    return g;
}

void log(const std::string& text) {
    std::function<void(const std::string&)> sink;
    {
        std::lock_guard<std::mutex> lock(glue().mutex);
        // The sink is copied under the lock and called after its release, so a sink may itself
        // call functions that take the mutex.
        sink = glue().sink;
    }
    if (sink)
        sink(text);
    else
        std::cerr << text << std::endl;
}

std::vector<fs::path> bundleFiles(const std::string& folder) {
    std::vector<fs::path> files;
    std::error_code ec;
    // With the error code, a folder that cannot be opened gives an empty range instead of an
    // exception.
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.path().extension() == ".so" && entry.is_regular_file(ec)) files.push_back(entry.path());
    // Directory order is unspecified; sorting makes the start order repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

bool startBundle(const fs::path& file, ::cppmicroservices::BundleContext& context) {
    // Never closed: the services it registered point into it.
    void* handle = ::dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    // RTLD_NOW makes unresolved functions fail here rather than at their first call, and
    // RTLD_LOCAL keeps the start symbol that every bundle exports under the same name apart.
    if (!handle) {
        const char* error = ::dlerror();
        log("installAndStart: cannot load " + file.string() + ": " + (error ? error : "unknown error"));
        return false;
    }
    auto start = reinterpret_cast<BundleStartFunction>(::dlsym(handle, kBundleStartSymbol));
    if (!start) {
        log("installAndStart: " + file.string() + " has no " + kBundleStartSymbol);
        return false;
    }
    try {
        start(context);
    } catch (const std::exception& e) {
        log("installAndStart: starting " + file.string() + " failed: " + e.what());
        return false;
    }
    return true;
}

}  // namespace

::cppmicroservices::Framework getFramework() {
    std::lock_guard<std::mutex> lock(glue().mutex);
    return glue().running ? glue().framework : ::cppmicroservices::Framework();
}

void startFramework() {
    // Held through Start, so concurrent callers wait and find the framework running instead of
    // creating a second one.
    std::lock_guard<std::mutex> lock(glue().mutex);
    if (glue().running) return;
    glue().framework = ::cppmicroservices::FrameworkFactory().NewFramework();
    glue().framework.Start();
    glue().running = true;
}

void stopFramework() {
    ::cppmicroservices::Framework framework;
    {
        std::lock_guard<std::mutex> lock(glue().mutex);
        if (!glue().running) return;
        framework = glue().framework;
        glue().framework = {};
        glue().running = false;
    }
    // Stopped outside the lock, after the shared state is cleared: code that runs during the stop
    // can call getFramework and gets an empty one.
    framework.Stop();
}

std::size_t installAndStart(const fl::ustring& bundleFolder) {
    {
        std::lock_guard<std::mutex> lock(glue().mutex);
        // Recorded before any check, so folders that fail later are listed as well.
        glue().installCalls.push_back(bundleFolder);
    }
    std::string folder;
    try {
        // A relative folder lies below the product's installation.
        const fl::ustring absolute = !bundleFolder.empty() && bundleFolder.front() == u'/'
                                         ? bundleFolder
                                         : (fl::filesystem::get_install_path() / bundleFolder).string();
        folder = fl::filesystem::detail::make_native_access_form_with_cleanup_i18n(absolute);
    } catch (const std::exception& e) {
        log(std::string("installAndStart: bad folder name: ") + e.what());
        // A bad name returns before the framework is started, while a missing folder is noticed
        // only after the start.
        return 0;
    }
    startFramework();
    auto context = getFramework().GetBundleContext();
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        log("installAndStart: no bundle folder " + folder);
        return 0;
    }
    std::size_t started = 0;
    for (const auto& file : bundleFiles(folder))
        if (startBundle(file, context)) ++started;
    return started;
}

namespace detail {

void logMessage(const std::function<std::string()>& text) { log(text()); }

void assertOnFalse(const std::function<bool()>& check, const std::string& message) {
    if (!check()) log(message);
}

std::vector<fl::ustring> installAndStartCalls() {
    std::lock_guard<std::mutex> lock(glue().mutex);
    return glue().installCalls;
}

void setLogSink(std::function<void(const std::string&)> sink) {
    std::lock_guard<std::mutex> lock(glue().mutex);
    glue().sink = std::move(sink);
}

}  // namespace detail

}  // namespace foundation::cppmicroservices
