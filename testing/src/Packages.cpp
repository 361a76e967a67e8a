#include "vy/testing/Packages.h"

#include <filesystem>
#include <stdexcept>

#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"

namespace vy::testing {
namespace {

void run(const std::vector<std::string>& argv, const std::string& workingDir = {}) {
    ProcessOptions options;
    options.workingDir = workingDir;
    ProcessResult r = runProcess(argv, options);
    if (!r.exited || r.exitCode != 0)
        throw std::runtime_error(argv[0] + " failed (" + std::to_string(r.exitCode) + "): " + r.err + r.out);
}

void zipMembers(const std::string& zipPath, const std::vector<PackageMember>& members, bool stored) {
    TempDir scratch("zip");
    std::vector<std::string> argv{"zip", "-q", "-X"};
    if (stored) argv.push_back("-0");
    argv.push_back(std::filesystem::absolute(zipPath).string());
    for (const auto& m : members) {
        std::filesystem::path file = std::filesystem::path(scratch.path()) / m.name;
        std::filesystem::create_directories(file.parent_path());
        writeFile(file.string(), m.content, m.executable);
        argv.push_back(m.name);
    }
    run(argv, scratch.path());
}

}  // namespace

void makeZip(const std::string& zipPath, const std::vector<PackageMember>& members, bool stored) {
    if (std::filesystem::exists(zipPath)) throw std::runtime_error(zipPath + " exists already");
    zipMembers(zipPath, members, stored);
}

void addToZip(const std::string& zipPath, const std::vector<PackageMember>& members, bool stored) {
    zipMembers(zipPath, members, stored);
}

void signPackage(const std::string& zipPath, const std::string& privateKeyPem) {
    run({VY_SIGN_PACKAGE_PATH, privateKeyPem, zipPath});
}

void makeSigningKey(const std::string& path, int bits) {
    run({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits), "-out",
         path});
}

}  // namespace vy::testing
