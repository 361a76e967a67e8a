/*
 * Runs three checks on one library and gathers their complaints in a shared list, so one call
 * reports everything that is wrong. The first two start outside programs and judge what those
 * print. The third calls the verifier inside this process. No check depends on another's result.
 */
#include "vy/testing/SignedLibrary.h"

#include "fl/i18n/utf.h"
#include "foundation/certificates/TrustStore.h"
#include "foundation/codesigning_verifier/Verifier.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace vy::testing {
namespace {

namespace cv = foundation::codesigning_verifier;

void checkSections(const std::string& library, std::vector<std::string>& problems) {
    // The names are searched for in the whole listing. If readelf prints nothing, all three are
    // reported as absent.
    const ProcessResult sections = runProcess({"readelf", "-W", "-S", library});
    for (const char* name : {".certificate", ".cachain", ".signature"})
        if (sections.out.find(name) == std::string::npos) problems.push_back(std::string("no section ") + name);
}

void checkCertificate(const std::string& library, std::vector<std::string>& problems) {
    TempDir dir("signedlib");
    // objcopy is given a second file to write to, because with only one it would rewrite the
    // library under test.
    const ProcessResult dump =
        runProcess({"objcopy", "--dump-section", ".certificate=" + (dir / "cert.pem"), library, dir / "copy.so"});
    const ProcessResult subject = runProcess({"openssl", "x509", "-noout", "-subject", "-in", dir / "cert.pem"});
    if (dump.exitCode != 0 || subject.out.find("subject=") == std::string::npos)
        problems.push_back("openssl reads no certificate: " + dump.err + subject.err);
}

void checkSignature(const std::string& library, const std::string& anchorsFile, std::vector<std::string>& problems) {
    // A refusal comes back as a status, while a CodesigningException means the check itself broke
    // off. Both become entries in the list. Exceptions outside that type pass to the caller.
    try {
        foundation::certificates::TrustStore anchors(anchorsFile);
        const auto status = cv::verifyCodesignedBinary(
            fl::i18n::utf8_to_ustring(library),
            cv::createPinningVerifier(cv::PinningVersion::getLatestAttributePinningVersion()), anchors);
        if (!status.isProperlyCodesigned())
            problems.push_back("signature refused with error code " + std::to_string(status.getErrorCode().value()));
    } catch (const cv::CodesigningException& e) {
        problems.push_back("verifier failed with error code " + std::to_string(e.getErrorCode().value()));
    }
}

}  // namespace

std::vector<std::string> signedLibraryProblems(const std::string& library, const std::string& anchorsFile) {
    std::vector<std::string> problems;
    checkSections(library, problems);
    checkCertificate(library, problems);
    checkSignature(library, anchorsFile, problems);
    return problems;
}

}  // namespace vy::testing
