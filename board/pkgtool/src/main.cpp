// board_pkg_tool: "-v <package>" checks a package's signature,
// "-replaceipaddr <file>" writes the target's address into a service
// configuration.

#include <cstring>
#include <exception>
#include <iostream>
#include <string>

#include "PackageTool.h"
#include "fl/i18n/utf.h"

#ifndef VY_PACKAGE_SIGNING_KEY_HEX
#define VY_PACKAGE_SIGNING_KEY_HEX ""
#endif

int main(int argc, char** argv) {
    if (argc < 3) {
        std::cerr << "Invalid number of input arguments." << std::endl;
        return 255;
    }
    int rc = 0;
    if (std::strcmp(argv[1], "-v") == 0) {
        rc = vy::pkgtool::VerifyPackageSignature(argv[2], VY_PACKAGE_SIGNING_KEY_HEX);
    } else if (std::strcmp(argv[1], "-replaceipaddr") == 0) {
        try {
            rc = vy::pkgtool::ReplaceIpAddress(fl::i18n::to_ustring(argv[2]));
        } catch (const std::exception& e) {
            // A path that is not UTF-8 cannot be named in the suite's text.
            std::cerr << "VSomeIPConfig.json file does not exist" << std::endl;
            rc = -1;
        }
    }
    std::cout.flush();
    return rc == 0 ? 0 : 255;
}
