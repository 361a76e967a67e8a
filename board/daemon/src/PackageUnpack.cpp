/*
 * Unpacks a signed package archive into a folder. UnpackPackage turns exceptions into a false
 * result and an error text, while unpackAll opens the archive, checks the member names with
 * IsSafeMemberName and only then writes. For a member, makeParents creates the folders on its path
 * and unpackFile streams its bytes into a new file. A failure stops the run at that member, and
 * output keeps the lines gathered up to then.
 */
#include "PackageUnpack.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <vector>

#include "fl/i18n/utf.h"
#include "opc/model/DigitalSignatureManager.h"
#include "opc/model/Package.h"
#include "opc/zippackage/ZipPhysicalPackage.h"
#include "vy/internal/UniqueFd.h"

namespace vy::daemon {
namespace {

[[noreturn]] void failErrno(const std::string& what) { throw std::runtime_error(what + ": " + std::strerror(errno)); }

// Makes folder + "/" + each leading part of rel that is not there yet; a
// part that exists must be a folder (the unpack folder starts empty, so
// nothing in it is a link).
void makeParents(const std::string& folder, const std::string& rel) {
    // Each slash ends one folder to make: "a/b/c.txt" gives "a", then "a/b". A name with a
    // trailing slash, "a/b/", gives the same two, so a folder entry is complete after this call.
    for (std::size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', slash + 1)) {
        const std::string dir = folder + "/" + rel.substr(0, slash);
        if (::mkdir(dir.c_str(), 0755) == 0) continue;
        struct stat st {};
        // lstat does not follow links, so a link to a folder fails here as a plain file does.
        if (errno != EEXIST || ::lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) failErrno("mkdir " + dir);
    }
}

// write may take fewer bytes than offered, so the rest is offered again until none is left.
void writeAll(int fd, const unsigned char* data, std::size_t size, const std::string& path) {
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) failErrno("write " + path);
        data += put;
        size -= static_cast<std::size_t>(put);
    }
}

bool looksLikeProgram(const std::string& head) {
    return head.compare(0, 4,
                        "\x7F"
                        "ELF") == 0 ||
           head.compare(0, 2, "#!") == 0;
}

void unpackFile(const opc::model::Package& package, const std::string& name, const std::string& path) {
    // O_EXCL makes a member name that occurs twice fail instead of overwriting the first file.
    // Mode 0600 holds until the content is complete.
    internal::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!fd) failErrno("create " + path);
    std::string head;
    package.readPart(name, [&](const unsigned char* data, std::size_t size) {
        // The bytes arrive in pieces of any size, so the first four are gathered across calls:
        // pieces of 1 and 10 bytes add 1 and then 3.
        if (head.size() < 4) head.append(data, data + std::min<std::size_t>(size, 4 - head.size()));
        writeAll(fd.get(), data, size, path);
    });
    if (::fchmod(fd.get(), looksLikeProgram(head) ? 0755 : 0644) != 0) failErrno("chmod " + path);
    // release gives up ownership first, so the descriptor is not closed twice; close is checked
    // because it can report a late write error.
    if (::close(fd.release()) != 0) failErrno("close " + path);
}

void unpackAll(const std::string& archive, const std::string& folder, std::string& output) {
    opc::zippackage::ZipPhysicalPackage zip(fl::i18n::to_ustring(archive), false);
    opc::model::Package package(zip);
    package.open(0);
    // Checking the whole list before the first write means an unsafe name leaves the folder
    // untouched.
    const std::vector<std::string> names = zip.partNames();
    for (const std::string& name : names)
        if (!IsSafeMemberName(name)) throw std::runtime_error("member name " + name + " leaves the folder");
    output = "Archive:  " + archive + "\n";
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name == opc::model::kSignaturePartName) continue;  // covered by nothing
        const std::string path = folder + "/" + name;
        makeParents(folder, name);
        if (name.back() == '/') {
            output += "   creating: " + path + "\n";
            continue;
        }
        unpackFile(package, name, path);
        // isStored takes the entry's position in the archive, which is why the loop counts instead
        // of walking the names.
        output += (zip.isStored(i) ? " extracting: " : "  inflating: ") + path + "\n";
    }
}

}  // namespace

bool IsSafeMemberName(const std::string& name) {
    if (name.empty() || name.front() == '/') return false;
    std::size_t start = 0;
    while (start < name.size()) {
        std::size_t end = name.find('/', start);
        if (end == std::string::npos) end = name.size();
        const std::string part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..") return false;
        // For "a/b/" this steps past the end after "b", so a trailing slash is accepted, while
        // "a//b" has an empty part and is refused.
        start = end + 1;
    }
    return true;
}

bool UnpackPackage(const std::string& archive, const std::string& folder, std::string& output, std::string& error) {
    output.clear();
    try {
        unpackAll(archive, folder, output);
        return true;
    } catch (const std::exception& e) {
        error = e.what();
        return false;
    }
}

}  // namespace vy::daemon
