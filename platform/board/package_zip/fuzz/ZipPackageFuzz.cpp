// Any bytes as a package file: opening, listing, reading every member and
// taking the signature must end in a value or an exception, never a crash.

#include <cstddef>
#include <cstdint>
#include <exception>

#include "fl/i18n/utf.h"
#include "opc/model/DigitalSignatureManager.h"
#include "opc/model/Package.h"
#include "opc/zippackage/ZipPhysicalPackage.h"
#include "vy/testing/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = vy::testing::writeFuzzInput("package.tvpkg", data, size);
    try {
        opc::zippackage::ZipPhysicalPackage zip(fl::i18n::to_ustring(path), false);
        opc::model::Package package(zip);
        package.open(0);
        for (const auto& name : package.partNames()) {
            try {
                package.readPart(name, [](const unsigned char*, std::size_t) {});
            } catch (const std::exception&) {  // a damaged member; the others are still read
            }
        }
        opc::model::DigitalSignatureManager manager(package);
        if (manager.isPackageSigned()) {
            auto signature = manager.getEntirePackageSignature(0);
            (void)manager.verifySignature(signature, {});
        }
    } catch (const std::exception&) {  // refused input is the expected outcome
    }
    return 0;
}
