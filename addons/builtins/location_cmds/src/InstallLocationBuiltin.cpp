/*
 * Connects the interpreter's calling convention to the install location functions. Both getters go
 * through one helper that checks the counts, fetches a path and stores it in the first output
 * slot. The setter checks its counts, reads two texts and passes them on as native paths.
 */
#include "addons/builtins/InstallLocationBuiltin.h"

#include "addons/builtins/StringArguments.h"
#include "addons/install_location/InstallLocation.h"
#include "fl/filesystem/filesystem.h"
#include "fl/filesystem/path.h"
#include "foundation/log/DiagnosticLogger.h"
#include "foundation/log/function_trace_scope.h"
#include "zq/zq.h"

namespace addons {

namespace {

foundation::log::diagnostic_logger channel("addons::registry::addons_install_location_builtin");

// Tidies the separators, so "/data//addons/" becomes "/data/addons"; an empty text skips that step
// and gives an empty path.
fl::filesystem::upath toPath(const fl::ustring& text) {
    if (text.empty()) return fl::filesystem::upath();
    return fl::filesystem::upath(fl::filesystem::detail::make_native_form(text));
}

// The getters log what ends them and let it reach the host, so that a
// failure is not taken for a call that gave no folder.
template <class Get>
void getFolder(int nlhs, zqArray_tag* plhs[], int nrhs, Get get) {
    try {
        checkArgumentCounts(nlhs, 1, nrhs, 0, 0);
        fl::filesystem::upath folder = get();
        // Written for nlhs 0 as well. It comes last, so an earlier failure leaves the slot
        // untouched.
        plhs[0] = zqCreateString_UTF16(folder.string().c_str());
    } catch (...) {
        FOUNDATION_DIAG_LOG(channel, 0x10,
                            "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
        throw;
    }
}

}  // namespace

void getFolderToRegister(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag*[]) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    getFolder(nlhs, plhs, nrhs, [] { return install_location::getLocationToRegister(); });
}

void getFolderToInstall(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag*[]) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    getFolder(nlhs, plhs, nrhs, [] { return install_location::getLocationToInstall(); });
}

void setFolderToInstallAndRegister(int nlhs, zqArray_tag*[], int nrhs, const zqArray_tag* prhs[]) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    checkArgumentCounts(nlhs, 0, nrhs, 2, 2);
    // Both texts are read before anything is set, so a bad second argument changes neither folder.
    fl::ustring installation = getStringArgument(prhs[0], 1);
    fl::ustring registration = getStringArgument(prhs[1], 1);
    install_location::setInstallationRootAndRegistrationRoot(toPath(installation), toPath(registration));
}

}  // namespace addons
