/*
 * Checks a package file against a public key given as hex and answers 0 for a valid signature, -1
 * for anything else. The path is tested for existence, then opened as a zip, as a package on that
 * zip and through a signature manager on that package. Refusals return directly while errors of
 * the layers below arrive as exceptions, and both end in a message on stderr.
 */
#include <exception>
#include <iostream>

#include "PackageTool.h"
#include "fl/filesystem/filesystem.h"
#include "fl/i18n/utf.h"
#include "foundation/crypto/utils/hex.h"
#include "opc/model/DigitalSignatureManager.h"
#include "opc/model/Package.h"
#include "opc/zippackage/ZipPhysicalPackage.h"

namespace vy::pkgtool {

int VerifyPackageSignature(const std::string& path, const std::string& publicKeyHex) {
    try {
        const fl::ustring native = fl::filesystem::detail::make_native_form(fl::i18n::to_ustring(path));
        if (!fl::filesystem::exists(native)) {
            std::cerr << "File doesn't exists." << std::endl;
            return -1;
        }
        opc::zippackage::ZipPhysicalPackage zip(native, false);
        opc::model::Package package(zip);
        opc::model::DigitalSignatureManager manager(package);
        package.open(0);
        // Asked before the key is decoded, so an unsigned package gets its own message whatever
        // the key.
        if (!manager.isPackageSigned()) {
            std::cerr << "Package is not signed." << std::endl;
            return -1;
        }
        const auto key = foundation::crypto::utils::hexDecode(publicKeyHex);
        const auto signature = manager.getEntirePackageSignature(0);
        if (manager.verifySignature(signature, key).isProperlyCodesigned()) {
            std::cout << "Validated digital signature successfully for " << path << "." << std::endl;
            return 0;
        }
        std::cerr << "Validation of digital signature failed for " << path << "." << std::endl;
        return -1;
    } catch (const std::exception& e) {
        std::cerr << "Error in digital signature validation: " << e.what() << std::endl;
        return -1;
    }
}

}  // namespace vy::pkgtool
