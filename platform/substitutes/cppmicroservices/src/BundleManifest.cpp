/*
 * Extracts and parses the JSON manifest from a zip archive appended to a library's bytes. The
 * steps run in order: find the end record, read the central directory, pick the single manifest
 * member, unpack and verify it, then parse it into nested maps and lists. The archive's base
 * offset, computed while reading the directory, is needed again to locate the member's data. Each
 * failed check ends in std::invalid_argument through one helper, so a caller gets either a
 * complete manifest or an exception.
 */
#include "cppmicroservices/detail/BundleManifest.h"

#include <zlib.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <vector>

namespace cppmicroservices::detail {

namespace {

constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint32_t kCentralEntry = 0x02014b50;
constexpr std::uint32_t kLocalEntry = 0x04034b50;
constexpr std::size_t kEndRecordSize = 22;
constexpr std::size_t kCentralEntrySize = 46;
constexpr std::size_t kLocalEntrySize = 30;
constexpr const char* kManifestFile = "/manifest.json";

// Being noreturn, it lets functions end in a refusal without a return value.
[[noreturn]] void refuse(const std::string& what) { throw std::invalid_argument("bundle manifest: " + what); }

// Bounds-checked little-endian reads over a string that it only refers to, so the string must
// outlive it.
class Bytes {
public:
    explicit Bytes(const std::string& bytes) : bytes_(bytes) {}
    std::size_t size() const { return bytes_.size(); }
    // Subtracts instead of adding offset and length, so a huge length cannot wrap around and pass.
    bool has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    // The low byte comes first: the bytes 0x50 0x4b read as 0x4b50.
    std::uint32_t u16(std::uint64_t offset) const { return byte(offset) | byte(offset + 1) << 8; }
    std::uint32_t u32(std::uint64_t offset) const { return u16(offset) | u16(offset + 2) << 16; }
    std::string text(std::uint64_t offset, std::uint64_t length) const {
        if (!has(offset, length)) refuse("the archive is truncated");
        return bytes_.substr(offset, length);
    }
    // Does no check of its own; call has() for the range first.
    const char* at(std::uint64_t offset) const { return bytes_.data() + offset; }

private:
    std::uint32_t byte(std::uint64_t offset) const {
        if (offset >= bytes_.size()) refuse("the archive is truncated");
        return static_cast<unsigned char>(bytes_[offset]);
    }
    const std::string& bytes_;
};

struct Member {
    std::string name;
    std::uint32_t flags = 0, method = 0, crc = 0, compressedSize = 0, size = 0, localOffset = 0;
};

// The last end record whose comment reaches exactly to the end of the file.
std::uint64_t findEndRecord(const Bytes& bytes) {
    if (bytes.size() < kEndRecordSize) refuse("no embedded zip archive");
    const std::uint64_t last = bytes.size() - kEndRecordSize;
    // The record's comment length is a 16-bit field, so the record starts at most 0xffff bytes
    // before the last possible position.
    const std::uint64_t first = last > 0xffff ? last - 0xffff : 0;
    // Compares before decrementing, so position first is still visited and the unsigned counter
    // does not wrap when first is 0.
    for (std::uint64_t pos = last + 1; pos-- > first;)
        if (bytes.u32(pos) == kEndOfCentralDirectory && pos + kEndRecordSize + bytes.u16(pos + 20) == bytes.size())
            return pos;
    refuse("no embedded zip archive");
}

std::vector<Member> readDirectory(const Bytes& bytes, std::uint64_t& base) {
    const std::uint64_t end = findEndRecord(bytes);
    if (bytes.u16(end + 4) != 0 || bytes.u16(end + 6) != 0) refuse("multi-part archives are not supported");
    const std::uint32_t count = bytes.u16(end + 10);
    const std::uint64_t directorySize = bytes.u32(end + 12);
    const std::uint64_t directoryOffset = bytes.u32(end + 16);
    // The 64-bit sum of two 32-bit fields cannot overflow, and this check keeps the subtraction
    // below from going negative. With end 1000, size 100 and offset 200 the base is 700 and the
    // directory starts at 900; with offset 900, counted from the file's start, the base is 0.
    if (directorySize + directoryOffset > end) refuse("the central directory lies outside the file");
    // The archive may follow other data (the library itself): its offsets
    // then count from where it begins.
    base = end - directorySize - directoryOffset;
    std::vector<Member> members;
    std::uint64_t pos = base + directoryOffset;
    for (std::uint32_t i = 0; i < count; ++i) {
        if (pos + kCentralEntrySize > end || bytes.u32(pos) != kCentralEntry) refuse("corrupt central directory");
        Member m;
        m.flags = bytes.u16(pos + 8);
        m.method = bytes.u16(pos + 10);
        m.crc = bytes.u32(pos + 16);
        m.compressedSize = bytes.u32(pos + 20);
        m.size = bytes.u32(pos + 24);
        const std::uint64_t nameLength = bytes.u16(pos + 28);
        // The extra field and the entry comment, which are skipped together.
        const std::uint64_t extra = bytes.u16(pos + 30) + std::uint64_t(bytes.u16(pos + 32));
        m.localOffset = bytes.u32(pos + 42);
        pos += kCentralEntrySize;
        if (pos + nameLength + extra > end) refuse("corrupt central directory");
        m.name = bytes.text(pos, nameLength);
        pos += nameLength + extra;
        members.push_back(std::move(m));
    }
    return members;
}

// The one member "<folder>/manifest.json" with a folder of one level.
const Member& findManifest(const std::vector<Member>& members, std::string& folder) {
    const Member* found = nullptr;
    const std::string suffix = kManifestFile;
    for (const auto& m : members) {
        // The size test also rules out a bare "/manifest.json", whose folder would be empty.
        if (m.name.size() <= suffix.size() || m.name.compare(m.name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string prefix = m.name.substr(0, m.name.size() - suffix.size());
        // "a/manifest.json" qualifies, while "a/b/manifest.json" is passed over without an error.
        if (prefix.find('/') != std::string::npos) continue;
        if (found) refuse("more than one manifest.json member");
        found = &m;
        folder = prefix;
    }
    if (!found) refuse("no <symbolic_name>/manifest.json member in the archive");
    // Refers into the caller's vector, which must stay alive and unchanged while the member is
    // used.
    return *found;
}

std::string inflateMember(const Bytes& bytes, std::uint64_t base, const Member& m) {
    if (m.flags & 1) refuse("encrypted member " + m.name);
    // Checked before the output is allocated, so a declared size cannot demand more memory than
    // the limit.
    if (m.size > kMaxManifestSize) refuse("member " + m.name + " inflates beyond " + std::to_string(kMaxManifestSize) + " bytes");
    const std::uint64_t local = base + m.localOffset;
    if (!bytes.has(local, kLocalEntrySize) || bytes.u32(local) != kLocalEntry) refuse("corrupt local header of " + m.name);
    // The name and extra lengths come from the local header because its extra field may differ in
    // length from the directory's; the sizes and checksum come from the directory.
    const std::uint64_t data = local + kLocalEntrySize + bytes.u16(local + 26) + bytes.u16(local + 28);
    if (!bytes.has(data, m.compressedSize)) refuse("the archive is truncated");
    std::string out;
    if (m.method == 0) {
        if (m.compressedSize != m.size) refuse("corrupt stored member " + m.name);
        out.assign(bytes.at(data), m.size);
    } else if (m.method == 8) {
        out.resize(m.size);
        z_stream stream{};
        // Negative window bits select raw deflate data, which is how zip stores it, without a zlib
        // header.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) refuse("cannot start inflating " + m.name);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.at(data)));
        stream.avail_in = m.compressedSize;
        unsigned char spare = 0;
        stream.next_out = m.size ? reinterpret_cast<Bytef*>(&out[0]) : &spare;
        stream.avail_out = m.size;
        // One call suffices because the whole input and an output buffer of the declared size are
        // both at hand.
        const int status = inflate(&stream, Z_FINISH);
        const auto produced = stream.total_out;
        // Released before the result is judged, since refusing throws and would otherwise leak the
        // stream's state.
        inflateEnd(&stream);
        // Z_BUF_ERROR with a full buffer: the member holds more than it declares.
        if (status != Z_STREAM_END || produced != m.size) refuse("corrupt deflated member " + m.name);
    } else {
        refuse("member " + m.name + " uses compression method " + std::to_string(m.method));
    }
    const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(out.size()));
    if (crc != m.crc) refuse("checksum mismatch in " + m.name);
    return out;
}

// Builds the values while the parser reads, so that depth is checked before
// anything nests.
class ManifestBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return add(Any()); }
    bool boolean(bool value) override { return add(Any(value)); }
    bool number_integer(number_integer_t value) override { return addInteger(value); }
    bool number_unsigned(number_unsigned_t value) override {
        // Values too large for long become double, trading exactness for range.
        if (value > static_cast<number_unsigned_t>(std::numeric_limits<long>::max())) return add(Any(double(value)));
        return addInteger(static_cast<long>(value));
    }
    bool number_float(number_float_t value, const string_t&) override { return add(Any(double(value))); }
    bool string(string_t& value) override { return add(Any(value)); }
    bool binary(binary_t&) override { return add(Any()); }
    bool start_object(std::size_t) override { return open(true); }
    // Remembers the key in the innermost object's frame until its value arrives, possibly after a
    // whole nested container has been read.
    bool key(string_t& value) override {
        frames_.back().key = value;
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& e) override {
        error_ = "not JSON at byte " + std::to_string(position) + ": " + e.what();
        return false;
    }

    AnyMap take() {
        // The error goes first: with text after a complete object, the root is already set
        // although parsing failed.
        if (!error_.empty()) refuse(error_);
        if (!rootIsMap_) refuse("the manifest is not a JSON object");
        return std::move(root_);
    }

private:
    // One container still being read; map or list is filled depending on isMap.
    struct Frame {
        bool isMap;
        AnyMap map;
        std::vector<Any> list;
        std::string key;
    };

    // Picks the narrowest type: 5 is stored as int, while 3000000000 exceeds the int range and is
    // stored as long where long has 64 bits.
    bool addInteger(long value) {
        if (value >= std::numeric_limits<int>::min() && value <= std::numeric_limits<int>::max())
            return add(Any(static_cast<int>(value)));
        return add(Any(value));
    }
    bool open(bool isMap) {
        // Counts the containers already open, so 64 levels are accepted and the 65th is refused.
        // Returning false stops the parser.
        if (static_cast<int>(frames_.size()) >= kMaxManifestDepth) {
            error_ = "the manifest nests deeper than " + std::to_string(kMaxManifestDepth) + " levels";
            return false;
        }
        frames_.push_back(Frame{isMap, {}, {}, {}});
        return true;
    }
    bool close() {
        // The frame is popped before its value is added, so add() sees the parent on top. For
        // {"a":[1]} the list closes, the object's frame is on top again with its key still "a",
        // and the list is stored there.
        Frame done = std::move(frames_.back());
        frames_.pop_back();
        if (frames_.empty()) {
            rootIsMap_ = done.isMap;
            if (done.isMap) root_ = std::move(done.map);
            return true;
        }
        return done.isMap ? add(Any(std::move(done.map))) : add(Any(std::move(done.list)));
    }
    bool add(Any value) {
        if (frames_.empty()) return true;  // a bare value at the top: not an object
        Frame& top = frames_.back();
        if (top.isMap)
            top.map[top.key] = std::move(value);
        else
            top.list.push_back(std::move(value));
        return true;
    }

    std::vector<Frame> frames_;
    AnyMap root_;
    bool rootIsMap_ = false;
    std::string error_;
};

}  // namespace

AnyMap parseManifestJson(const std::string& text) {
    ManifestBuilder builder;
    // The returned flag is not needed, because the builder keeps the error and take() throws it.
    nlohmann::json::sax_parse(text, &builder);
    return builder.take();
}

BundleManifest readEmbeddedManifest(const std::string& file) {
    const Bytes bytes(file);
    std::uint64_t base = 0;
    const auto members = readDirectory(bytes, base);
    BundleManifest manifest;
    // Also sets symbolicName to the member's folder, which the manifest's own name must equal
    // below.
    const Member& member = findManifest(members, manifest.symbolicName);
    manifest.headers = parseManifestJson(inflateMember(bytes, base, member));
    auto name = manifest.headers.find("bundle.symbolic_name");
    const std::string* text = name == manifest.headers.end() ? nullptr : name->second.AsString();
    if (!text) refuse("no \"bundle.symbolic_name\" text in " + member.name);
    if (*text != manifest.symbolicName)
        refuse("\"bundle.symbolic_name\" " + *text + " differs from the member's folder " + manifest.symbolicName);
    return manifest;
}

}  // namespace cppmicroservices::detail
