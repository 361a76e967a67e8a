#pragma once
// Builds small zip archives in memory, laid out the way a bundle library's manifest archive is,
// so tests can hand readers good and broken ones and make bundle libraries.

#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vy::testing {

struct ZipMember {
    std::string name;
    std::string content;
    bool deflate = true;
    // The uncompressed size written in the headers; the content's own when 0.
    std::uint32_t declaredSize = 0;
};

inline void put16(std::string& out, std::uint32_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>((v >> 8) & 0xff);
}
inline void put32(std::string& out, std::uint32_t v) {
    put16(out, v & 0xffff);
    put16(out, v >> 16);
}

inline std::string deflateRaw(const std::string& text) {
    z_stream s{};
    deflateInit2(&s, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&s, text.size()), '\0');
    s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    s.avail_in = static_cast<uInt>(text.size());
    s.next_out = reinterpret_cast<Bytef*>(&out[0]);
    s.avail_out = static_cast<uInt>(out.size());
    deflate(&s, Z_FINISH);
    out.resize(s.total_out);
    deflateEnd(&s);
    return out;
}

// The archive; offsets count from its own start, as zip writes them.
inline std::string makeZip(const std::vector<ZipMember>& members) {
    std::string body, directory;
    for (const auto& m : members) {
        const std::string data = m.deflate ? deflateRaw(m.content) : m.content;
        const auto crc = crc32(0L, reinterpret_cast<const Bytef*>(m.content.data()), m.content.size());
        const std::uint32_t offset = body.size();
        const std::uint32_t size = m.declaredSize ? m.declaredSize : m.content.size();
        put32(body, 0x04034b50);
        put16(body, 20), put16(body, 0), put16(body, m.deflate ? 8 : 0), put32(body, 0);
        put32(body, crc), put32(body, data.size()), put32(body, size);
        put16(body, m.name.size()), put16(body, 0);
        body += m.name + data;
        put32(directory, 0x02014b50);
        put16(directory, 20), put16(directory, 20), put16(directory, 0), put16(directory, m.deflate ? 8 : 0);
        put32(directory, 0), put32(directory, crc), put32(directory, data.size()), put32(directory, size);
        put16(directory, m.name.size()), put16(directory, 0), put16(directory, 0), put16(directory, 0);
        put16(directory, 0), put32(directory, 0), put32(directory, offset);
        directory += m.name;
    }
    std::string out = body + directory;
    put32(out, 0x06054b50);
    put16(out, 0), put16(out, 0), put16(out, members.size()), put16(out, members.size());
    put32(out, directory.size()), put32(out, body.size()), put16(out, 0);
    return out;
}

inline std::string manifestZip(const std::string& folder, const std::string& json) {
    return makeZip({{folder + "/manifest.json", json}});
}

}  // namespace vy::testing
