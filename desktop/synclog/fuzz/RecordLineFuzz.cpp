// Arbitrary records and limits through the line format, and arbitrary file
// names through the prune's name matcher. The first byte picks which.
//
// Record input: 8 bytes time (ns, little endian), function, action, result,
// 2 bytes limit, 1 byte subject length in UTF-16 units, the subject's units
// (2 bytes each), the rest the detail.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "settings/synclog/FileWriter.h"
#include "settings/synclog/Record.h"

namespace {

using namespace settings::synclog;

bool validUtf8(const std::string& s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length; a stray continuation byte such as 0x80 gives 0
        // and is refused.
        std::size_t n = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        char32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
        for (std::size_t k = 1; k < n; ++k) {
            const auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        // The smallest code point that needs n bytes, indexed by n. The bytes C0 80 decode to 0
        // with n = 2, below 0x80, so this overlong form is refused.
        const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < least[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "violated: %s\n", what);
        // Aborting is what makes the fuzzer report the input as a crash.
        std::abort();
    }
}

void fuzzRecordLine(const std::uint8_t* data, std::size_t size) {
    // The fixed part: 8 bytes of time, 3 classifications, 2 of limit and 1 of subject length.
    if (size < 14) return;
    std::int64_t ns = 0;
    std::memcpy(&ns, data, 8);
    Record r;
    r.time = RecordTime(std::chrono::nanoseconds(ns));
    // The casts are unchecked on purpose of reach: values outside the enum tables must get through
    // the formatter too.
    r.function = static_cast<SyncFunction>(data[8]);
    r.action = static_cast<SyncAction>(data[9]);
    r.result = static_cast<SyncResult>(data[10]);
    // Bytes 00 04 give 1024. Limits run from 0 to 65535, so some are shorter than the 14-byte
    // truncation marker.
    const std::uint64_t limit = data[11] | (std::uint64_t(data[12]) << 8);
    std::size_t units = data[13];
    std::size_t pos = 14;
    // Stops early when fewer than two bytes remain. With 3 units announced and 5 bytes left, two
    // units are read and the last byte becomes the detail.
    for (; units > 0 && pos + 1 < size; --units, pos += 2)
        r.subject.push_back(static_cast<char16_t>(data[pos] | (data[pos + 1] << 8)));
    r.detail.assign(reinterpret_cast<const char*>(data + pos), size - pos);

    const std::string line = formatRecordLine(r, 4242, "0a1b2c3d", limit);
    check(line.size() <= limit, "a line never exceeds its limit");
    check(line.find('\n') == std::string::npos && line.find('\r') == std::string::npos, "no line break");
    const std::size_t tabs = static_cast<std::size_t>(std::count(line.begin(), line.end(), '\t'));
    // Six fields have five tabs, and subject and detail add one each. A cut line may have fewer,
    // so this is an upper bound.
    check(tabs <= 5 + !r.subject.empty() + !r.detail.empty(), "no tab inside a field");
    // Detail bytes of 128 and above are copied unchanged, so a malformed detail may rightly give a
    // malformed line.
    if (validUtf8(r.detail)) check(validUtf8(line), "the line ends at a character boundary");
    const std::string full = formatRecordLine(r, 4242, "0a1b2c3d", UINT64_MAX);
    if (full.size() <= limit) check(line == full, "a line within its limit is not cut");
}

void fuzzPruneName(const std::uint8_t* data, std::size_t size) {
    static const std::string prefix = "activity.4242.0a1b2c3d.20261226-193549.";
    const std::string name(reinterpret_cast<const char*>(data), size);
    const bool activity = isActivityFileName(name);
    const auto index = sessionFileIndex(name, prefix);
    if (!index) return;
    check(activity, "a session file is an activity file");
    // The 4 is the length of ".log". A name ending in "001.log" leaves "001", which base 10 reads
    // as 1.
    const std::string digits = name.substr(prefix.size(), name.size() - prefix.size() - 4);
    check(std::strtoull(digits.c_str(), nullptr, 10) == *index, "the index is the number in the name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    // Only the lowest bit chooses: odd goes to the name matcher, even to the line format. The byte
    // itself is not passed on.
    if (data[0] & 1)
        fuzzPruneName(data + 1, size - 1);
    else
        fuzzRecordLine(data + 1, size - 1);
    return 0;
}
