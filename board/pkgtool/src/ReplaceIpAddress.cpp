/*
 * Puts the target's IPv4 address in place of a fixed-width placeholder in a configuration file,
 * without changing the file's length. ReplaceIpAddress reads the whole file, asks TargetAddress
 * for the address once and hands each line to ReplaceInLine; only changed lines are written back,
 * at the offset where they were found. Padding makes up for a shorter address, so offsets taken
 * from the content as first read hold to the end of the run.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "PackageTool.h"
#include "fl/filesystem/filesystem.h"
#include "fl/i18n/utf.h"
#include "vy/internal/UniqueFd.h"

namespace vy::pkgtool {
namespace {

constexpr std::size_t kPlaceholderLength = 15;

// The placeholder as the regular expression it is: digits exact, each "."
// any character but a line terminator.
bool placeholderAt(const std::string& line, std::size_t at) {
    // The caller must leave 15 characters from at onwards; the loop condition in ReplaceInLine
    // sees to that.
    for (std::size_t i = 0; i < kPlaceholderLength; ++i) {
        char want = kPlaceholderAddress[i];
        char got = line[at + i];
        if (want == '.' ? (got == '\n' || got == '\r') : got != want) return false;
    }
    return true;
}

// The first blank-separated word of text that is an IPv4 address, or empty.
std::string firstIpv4(const std::string& text) {
    std::istringstream words(text);
    std::string word;
    while (words >> word) {
        in_addr addr{};
        // inet_pton wants the whole word to be a dotted address, so "eth0" and "fe80::1" are
        // passed over and the search goes on.
        if (::inet_pton(AF_INET, word.c_str(), &addr) == 1) return word;
    }
    return {};
}

bool readAll(int fd, std::string& content) {
    char buffer[64 * 1024];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return true;
        content.append(buffer, static_cast<std::size_t>(got));
    }
}

// Writes text at offset, in place: the file keeps its inode, so a symbolic
// link's target and a file bind-mounted on its own are edited where they are.
bool writeAt(int fd, const std::string& text, off_t offset) {
    std::size_t done = 0;
    while (done < text.size()) {
        // A short write is resumed where it stopped; pwrite takes its own offset, so the position
        // that readAll left at the end of the file does not matter.
        ssize_t put = ::pwrite(fd, text.data() + done, text.size() - done, offset + static_cast<off_t>(done));
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) {
            // A return of 0 sets no errno, yet the caller prints strerror(errno).
            if (put == 0) errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(put);
    }
    return true;
}

}  // namespace

// Returns false and leaves line as it was when nothing matches. Matches do not overlap, as the
// scan jumps over all 15 characters of each.
bool ReplaceInLine(const std::string& address, std::string& line) {
    if (line.size() < kPlaceholderLength) return false;
    std::string out;
    std::size_t matches = 0;
    std::size_t i = 0;
    while (i + kPlaceholderLength <= line.size()) {
        if (placeholderAt(line, i)) {
            out += address;
            i += kPlaceholderLength;
            ++matches;
        } else {
            out.push_back(line[i++]);
        }
    }
    if (matches == 0) return false;
    // The last characters, at most 14, are too few to hold a placeholder and are copied
    // unexamined.
    out.append(line, i, std::string::npos);
    const std::size_t fill = address.size() < kPlaceholderLength ? kPlaceholderLength - address.size() : 0;
    out.append(fill * matches, ' ');
    line = std::move(out);
    return true;
}

std::string TargetAddress() {
    const char* env = std::getenv("TARGET_IP_ADDR");
    std::string value = env ? env : "";
    // A value that begins with "127." is treated like an unset one, and so is one without any IPv4
    // word: hostname is asked next.
    if (!value.empty() && value.rfind("127.", 0) != 0) {
        std::string address = firstIpv4(value);
        if (!address.empty()) return address;
    }
    std::string printed;
    // What hostname printed counts, whatever its exit status.
    (void)CaptureCommandOutput({"hostname", "-i"}, printed);
    std::string address = firstIpv4(printed);
    return address.empty() ? "127.0.0.1" : address;
}

int ReplaceIpAddress(const fl::ustring& path) {
    const fl::ustring native = fl::filesystem::detail::make_native_form(path);
    if (!fl::filesystem::exists(native)) {
        std::cerr << "VSomeIPConfig.json file does not exist" << std::endl;
        return -1;
    }
    const std::string file = fl::filesystem::detail::make_native_access_form_with_cleanup_i18n(native);
    internal::UniqueFd fd(::open(file.c_str(), O_RDWR | O_CLOEXEC));
    std::cout << "IP address replacement for file " << fl::i18n::to_string(path) << std::endl;
    struct stat st {};
    std::string content;
    // From here on a path that exists but cannot be opened for reading and writing, is no regular
    // file or cannot be read counts as success: it is announced and left alone.
    if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !readAll(fd.get(), content)) return 0;

    const std::string address = TargetAddress();
    bool changed = false;
    bool written = true;
    std::size_t start = 0;
    while (written && start < content.size()) {
        std::size_t end = content.find('\n', start);
        std::string line = content.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // The address is a validated IPv4 text, so a changed line keeps its length.
        if (ReplaceInLine(address, line)) {
            changed = true;
            written = writeAt(fd.get(), line, static_cast<off_t>(start));
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    // A failed fsync is reported like a failed write; without a changed line there is nothing to
    // flush.
    if (written && changed && ::fsync(fd.get()) != 0) written = false;
    if (!written) {
        std::cerr << "Cannot write " << file << ": " << std::strerror(errno) << std::endl;
        return -1;
    }
    return 0;
}

}  // namespace vy::pkgtool
