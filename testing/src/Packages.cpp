/*
 * Makes and signs zip files by running outside tools, and alters finished ones by editing their
 * bytes in memory and writing them back whole. Both kinds of edit start at the end record, which
 * leads to the central directory, and then walk its headers one by one.
 */
#include "vy/testing/Packages.h"

#include <cstdint>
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
    // zip runs inside the scratch folder so that member names are stored as given. A relative
    // zipPath would be looked up there too, so it is made absolute first.
    argv.push_back(std::filesystem::absolute(zipPath).string());
    for (const auto& m : members) {
        std::filesystem::path file = std::filesystem::path(scratch.path()) / m.name;
        std::filesystem::create_directories(file.parent_path());
        writeFile(file.string(), m.content, m.executable);
        argv.push_back(m.name);
    }
    run(argv, scratch.path());
}

constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndRecord = 0x06054b50;
// The fixed part of the end record. Its last two bytes, at offset 20, hold the length of the
// comment that follows.
constexpr std::size_t kEndRecordSize = 22;

// Reads a little-endian number of up to four bytes, starting from its highest byte: 34 12 in the
// file gives 0x12, then 0x1234.
std::uint32_t get(const std::string& b, std::size_t at, int bytes) {
    if (at + bytes > b.size()) throw std::runtime_error("zip structure past the end of the file");
    std::uint32_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + i]);
    return v;
}

// The counterpart of get, low byte first. It does not check the range, so callers must know that
// it lies inside b.
void set(std::string& b, std::size_t at, int bytes, std::uint32_t v) {
    for (int i = 0; i < bytes; ++i, v >>= 8) b[at + i] = static_cast<char>(v & 0xff);
}

// The end record of a zip without comment, as zip writes it.
std::size_t endRecord(const std::string& b, const std::string& path) {
    if (b.size() < kEndRecordSize || get(b, b.size() - kEndRecordSize, 4) != kEndRecord)
        throw std::runtime_error(path + ": no end record without comment at the end");
    return b.size() - kEndRecordSize;
}

// Calls visit with the offset of each central directory header.
template <typename Visit>
void forEachCentralHeader(const std::string& b, std::size_t end, Visit visit) {
    std::size_t at = get(b, end + 16, 4);
    for (std::uint32_t i = 0, n = get(b, end + 10, 2); i < n; ++i) {
        if (get(b, at, 4) != kCentralHeader) throw std::runtime_error("broken central directory");
        visit(at);
        // A header is 46 fixed bytes plus name, extra field and comment: with a name of 7 bytes
        // and nothing else, the next one starts 53 further on. The lengths are read after visit,
        // which may edit the header but must leave them alone.
        at += 46 + get(b, at + 28, 2) + get(b, at + 30, 2) + get(b, at + 32, 2);
    }
}

}  // namespace

// The mode goes into the upper 16 bits of the external attributes: 0100755 is 0x81ed and is stored
// as 0x81ed0000. The local header stays as it is.
void setMemberMode(const std::string& zipPath, const std::string& member, unsigned mode) {
    std::string b = readFile(zipPath);
    bool found = false;
    forEachCentralHeader(b, endRecord(b, zipPath), [&](std::size_t at) {
        // compare stops at the end of the bytes, so a name cut off there could still match. The
        // recorded length must agree as well.
        if (b.compare(at + 46, get(b, at + 28, 2), member) != 0 || get(b, at + 28, 2) != member.size()) return;
        set(b, at + 5, 1, 3);  // made on Unix, so the upper half is a mode
        set(b, at + 38, 4, mode << 16);
        found = true;
    });
    if (!found) throw std::runtime_error(zipPath + ": no member " + member);
    writeFile(zipPath, b);
}

// The hidden set is first built as a normal zip, then its offsets are moved by the size of the
// outer file. With an outer zip of 300 bytes, a local header at 0 is recorded at 300.
void hideMembersInComment(const std::string& zipPath, const std::vector<PackageMember>& members) {
    std::string outer = readFile(zipPath);
    const std::size_t outerEnd = endRecord(outer, zipPath);
    TempDir scratch("hidden");
    const std::string hiddenPath = scratch / "hidden.zip";
    makeZip(hiddenPath, members);
    std::string hidden = readFile(hiddenPath);
    // Its offsets count from the start of the whole file.
    const auto base = static_cast<std::uint32_t>(outer.size());
    const std::size_t end = endRecord(hidden, hiddenPath);
    forEachCentralHeader(hidden, end, [&](std::size_t at) { set(hidden, at + 42, 4, get(hidden, at + 42, 4) + base); });
    set(hidden, end + 16, 4, get(hidden, end + 16, 4) + base);
    // The comment length field has 16 bits, so 65535 bytes is the limit. The check comes before
    // the write, so a set that is too large leaves the file unchanged.
    if (hidden.size() > 0xffff) throw std::runtime_error("hidden member set too large for a zip comment");
    set(outer, outerEnd + 20, 2, static_cast<std::uint32_t>(hidden.size()));
    writeFile(zipPath, outer + hidden);
}

// zip would add to an archive that is already there, so an existing file is refused here. addToZip
// relies on that same behaviour.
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
