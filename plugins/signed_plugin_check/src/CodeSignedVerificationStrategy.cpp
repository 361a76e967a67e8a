/*
 * Decides whether a plug-in may be loaded by running the code-signing verifier on its file.
 * loadPlugin gives a new PluginReference its own strategy and calls load, which asks verifyPlugin
 * and, on false, throws the exception that getException builds. Both kinds of failure, a bad
 * status and a CodesigningException, end as false with one record on the channel.
 */
#include "modtrust/CodeSignedVerificationStrategy.h"

#include "fl/filesystem/path.h"
#include "fl/i18n/utf.h"
#include "foundation/certificates/TrustStore.h"
#include "foundation/codesigning_verifier/Verifier.h"
#include "foundation/log/DiagnosticLogger.h"

namespace modtrust {
namespace {

namespace cv = foundation::codesigning_verifier;

// The default level mask leaves this level out, so refusals are recorded only after it is switched
// on for the channel.
constexpr std::uint32_t failureLevel = 8;

// Lives from load to unload of the library.
foundation::log::diagnostic_logger channel("modtrust::VerificationStrategy");

fl::filesystem::basic_path pathOf(const std::u16string& text) {
    if (text.empty()) return fl::filesystem::basic_path();
    return fl::filesystem::basic_path(fl::filesystem::detail::make_native_form(text, true));
}

}  // namespace

CodeSignedVerificationStrategy::~CodeSignedVerificationStrategy() = default;

bool CodeSignedVerificationStrategy::verifyPlugin(const std::u16string& pluginPath) {
    const fl::filesystem::basic_path path = pathOf(pluginPath);
    try {
        const cv::PinningVerifier verifier =
            cv::createPinningVerifier(cv::PinningVersion::getLatestAttributePinningVersion());
        // The lambda limits the trust store's life to the verification; it is gone before the
        // status is read.
        const cv::CodesigningVerificationStatus status = [&] {
            foundation::certificates::TrustStore trustStore;
            return cv::verifyCodesignedBinary(path, verifier, trustStore);
        }();
        const bool verdict = status.isProperlyCodesigned();
        if (!verdict)
            FOUNDATION_DIAG_LOG(channel, failureLevel,
                                "Failed to verify plugin " << fl::i18n::to_string(pluginPath) << " with error code "
                                                           << status.getErrorCode().value());
        return verdict;
    } catch (const cv::CodesigningException& e) {
        // Only this exception type becomes a refusal; others reach the caller.
        FOUNDATION_DIAG_LOG(
            channel, failureLevel,
            "CodesigningException " << e.getErrorCode().value() << " -- Treating as failed verification.");
        return false;
    }
}

ModTrustException CodeSignedVerificationStrategy::getException(const std::u16string& pluginPath) {
    // The %s below takes a narrow C string, and this local keeps it alive during the call.
    const std::string text = fl::i18n::to_string(pluginPath);
    return ModTrustException("benchkit:plugin:codesignVerificationFailed", "Failure to verify plugin is codesigned: %s",
                             text.c_str());
}

CodeSignedPluginFactory::~CodeSignedPluginFactory() = default;

std::unique_ptr<PluginReference> CodeSignedPluginFactory::loadPlugin(const std::u16string& path,
                                                                     const std::string& name, bool option,
                                                                     const std::u16string& extra) const {
    auto reference = std::make_unique<PluginReference>(option, std::make_unique<CodeSignedVerificationStrategy>());
    // Verification happens in here, so a reference is returned only for an accepted plug-in.
    reference->load(path, name, extra);
    return reference;
}

}  // namespace modtrust
