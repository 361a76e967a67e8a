/*
 * Turns calls from the desktop language into calls on AddOnsRegistry and turns the results back
 * into host arrays. A call passes through its stages in order: the argument counts, then the
 * readers that turn host arrays into text, then the registry. Adding, removing, enabling,
 * disabling and listing go through reportingFailure, which rethrows a registry exception as
 * OperationFailed. The listing also builds a struct array whose fields follow kFieldNames, so that
 * table and createAddOnFieldValues must keep the same order.
 */
#include "addons/builtins/AddOnsRegistryBuiltin.h"

#include <exception>
#include <vector>

#include "addonmanagementmetadata/utils/AddOnManagementMetadataUtils.h"
#include "addons/AddOnsRegistry.h"
#include "addons/builtins/StringArguments.h"
#include "addons/install_location/InstallLocation.h"
#include "fl/filesystem/filesystem.h"
#include "fl/i18n/utf.h"
#include "foundation/log/DiagnosticLogger.h"
#include "foundation/log/function_trace_scope.h"

namespace addons {

namespace registry {

OperationFailed::OperationFailed(const std::string& registryMessage) : BaseMsgID("addons:registry", "OperationFailed") {
    addArgument(fl::i18n::utf8_to_ustring(registryMessage));
}

// Relies on the constructor having stored an fl::ustring at position 0; at(0) or std::get would
// throw if that changed.
fl::ustring OperationFailed::messageText() const { return std::get<fl::ustring>(arguments().at(0)); }

}  // namespace registry

namespace {

using foundation::core::except::Exception;
using matrix::unique_zqarray_ptr;

foundation::log::diagnostic_logger channel("addons::registry::AddOnsRegistryBuiltin");

constexpr int kFieldCount = 12;
// Holds thirteen names while kFieldCount is 12: entries 0 to 11 are the record fields, and entry
// 12, "callback", is the one field of the nested documentation struct. A new record field has to
// go in before "callback", with kFieldCount raised and a value pushed at the same position in
// createAddOnFieldValues.
const char* const kFieldNames[] = {"identifier",  "version",        "name",          "registrationRoot",
                                   "installationRoot", "enabled",   "installedDate", "isEnableDisableSupported",
                                   "addOnType",   "includedAppIds", "codeFiles",     "documentation",
                                   "callback"};

// Has to be called from inside a catch block, since it describes the exception being handled at
// that moment.
void logCaught() {
    FOUNDATION_DIAG_LOG(channel, 0x10,
                        "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
}

// Runs a registry operation; what the registry reports as a failure leaves
// as a language error with its message instead of passing for success.
template <class Operation>
void reportingFailure(Operation operation) {
    try {
        operation();
    } catch (const std::exception& e) {
        logCaught();
        // Only the text of the caught exception is carried over; its type and chain survive just
        // in the log line written before. Exceptions not derived from std::exception pass through
        // unchanged.
        throw Exception<registry::OperationFailed, std::exception, void>(registry::OperationFailed(e.what()));
    }
}

fl::filesystem::upath toPath(const fl::ustring& text) {
    // Empty text gives a default path without going through make_native_form.
    if (text.empty()) return fl::filesystem::upath();
    return fl::filesystem::upath(fl::filesystem::detail::make_native_form(text));
}

unique_zqarray_ptr charRow(const std::string& utf8) {
    return unique_zqarray_ptr(zqCreateString_UTF16(fl::i18n::utf8_to_ustring(utf8).c_str()));
}

unique_zqarray_ptr charRow(const fl::ustring& text) { return unique_zqarray_ptr(zqCreateString_UTF16(text.c_str())); }

// Gives a 1-by-N string row, so an empty list becomes a 1-by-0 array rather than an unset field.
unique_zqarray_ptr stringRow(const std::vector<std::string>& texts) {
    unique_zqarray_ptr out(Corvantis::String::createStringArray(1, texts.size()));
    for (std::size_t i = 0; i < texts.size(); ++i)
        Corvantis::String::setString(out.get(), i, fl::i18n::utf8_to_ustring(texts[i]));
    return out;
}

}  // namespace

// A 1-by-1 struct with "callback", unset when the record has no
// documentation object.
unique_zqarray_ptr createStructForDocumentation(const AddOnManagementMetadata& record) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    const zqSize dims[] = {1, 1};
    // The names pointer starts at entry 12 of the table, so with a count of 1 the struct gets the
    // single field "callback".
    unique_zqarray_ptr doc(matrix::detail::do_create_struct(2, dims, 1, &kFieldNames[kFieldCount]));
    foundation::json::Object documentation = record.getDocumentation();
    if (!documentation.empty()) {
        foundation::json::Value value(documentation);
        // The struct takes over the array, hence release(); keeping the unique pointer as owner
        // would free it twice.
        zqSetFieldByNumber(doc.get(), 0, 0, charRow(value["callback"].getString()).release());
    }
    return doc;
}

namespace {

// Values come back in kFieldNames order, because the caller stores values[f] under field number f.
// Until then each array is owned by its unique pointer, so an exception halfway frees those
// already made.
std::vector<unique_zqarray_ptr> createAddOnFieldValues(const AddOnManagementMetadata& record) {
    const fl::ustring id = fl::i18n::utf8_to_ustring(record.getIdentifier());
    const fl::ustring version = fl::i18n::utf8_to_ustring(record.getVersion());
    const fl::filesystem::upath installed = record.getInstalledFolder();
    std::vector<std::string> appIds;
    for (const auto& app : record.getIncludedApps()) appIds.push_back(app.appIdentifier);

    std::vector<unique_zqarray_ptr> values;
    values.push_back(charRow(id));
    values.push_back(charRow(version));
    values.push_back(charRow(record.getAddOnName()));
    values.push_back(
        charRow(install_location::utils::getRegistrationRootForInstallationRoot(installed).string()));
    values.push_back(charRow(installed.string()));
    // The enabled state is looked up by identifier, version and type instead of being read from
    // the record.
    values.emplace_back(zqCreateLogicalScalar(
        addonmanagementmetadata::utils::isAddOnEnabled(id, version, record.getAddOnType())));
    values.push_back(charRow(record.getInstalledDate()));
    values.emplace_back(zqCreateLogicalScalar(record.isEnableDisableSupported()));
    values.push_back(charRow(record.getAddOnType()));
    values.push_back(stringRow(appIds));
    values.push_back(stringRow(record.getCodeFiles()));
    values.push_back(createStructForDocumentation(record));
    return values;
}

// Identifier and version, the first two inputs.
std::pair<fl::ustring, fl::ustring> identity(const zqArray_tag* prhs[]) {
    // Reads prhs[0] and prhs[1] without looking at nrhs, so checkArgumentCounts must have run
    // first. When both texts are bad, the identifier's error is the one raised.
    fl::ustring id = getStringArgument(prhs[0], 1);
    fl::ustring version = getStringArgument(prhs[1], 1);
    return {id, version};
}

}  // namespace

void addAddOnBuiltin(int nlhs, zqArray_tag*[], int nrhs, const zqArray_tag* prhs[]) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    checkArgumentCounts(nlhs, 0, nrhs, 4, 4);
    // Refused in the call itself, before anything else is read.
    if (!zqIsLogicalScalar(prhs[2])) foundation::core::except::throwMsgID<registry::EnabledParameterNotBoolean>();
    auto [id, version] = identity(prhs);
    // Non-logical and non-scalar flags are already refused above, so false here can only mean a
    // logical false.
    const bool enable = zqIsLogicalScalarTrue(prhs[2]);
    const fl::filesystem::upath folder = toPath(getStringArgument(prhs[3], 1));
    // Only the registry call is wrapped, so a bad argument keeps its own error identifier instead
    // of turning into OperationFailed.
    reportingFailure([&] { AddOnsRegistry::add(id, version, enable, folder); });
}

void removeAddOnBuiltin(int nlhs, zqArray_tag*[], int nrhs, const zqArray_tag* prhs[]) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    checkArgumentCounts(nlhs, 0, nrhs, 2, 2);
    auto [id, version] = identity(prhs);
    reportingFailure([&] { AddOnsRegistry::remove(id, version); });
}

void enableAddOnBuiltin(int nlhs, zqArray_tag*[], int nrhs, const zqArray_tag* prhs[]) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    checkArgumentCounts(nlhs, 0, nrhs, 2, 2);
    auto [id, version] = identity(prhs);
    reportingFailure([&] { AddOnsRegistry::enable(id, version); });
}

void disableAddOnBuiltin(int nlhs, zqArray_tag*[], int nrhs, const zqArray_tag* prhs[]) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    checkArgumentCounts(nlhs, 0, nrhs, 2, 2);
    auto [id, version] = identity(prhs);
    reportingFailure([&] { AddOnsRegistry::disable(id, version); });
}

void isAddOnEnabledBuiltin(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag* prhs[]) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    checkArgumentCounts(nlhs, 1, nrhs, 2, 2);
    auto [id, version] = identity(prhs);
    plhs[0] = zqCreateLogicalScalar(AddOnsRegistry::isAddOnEnabled(id, version));
}

void getInstalledAddOnsMetadata(int nlhs, unique_zqarray_ptr plhs[], int nrhs, const zqArray_tag*[]) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel);
    checkArgumentCounts(nlhs, 1, nrhs, 0, 0);
    std::vector<AddOnManagementMetadata> records;
    reportingFailure([&] { records = AddOnsRegistry::getAllAddOnManagementMetadata(); });
    // With no records this is 0-by-1, and the struct still carries its twelve field names.
    const zqSize dims[] = {records.size(), 1};
    unique_zqarray_ptr out(matrix::detail::do_create_struct(2, dims, kFieldCount, kFieldNames));
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::vector<unique_zqarray_ptr> values = createAddOnFieldValues(records[i]);
        for (int f = 0; f < kFieldCount; ++f) zqSetFieldByNumber(out.get(), i, f, values[f].release());
    }
    // Handed over last, so a failure while listing or building leaves the output slot untouched.
    plhs[0] = std::move(out);
}

}  // namespace addons
