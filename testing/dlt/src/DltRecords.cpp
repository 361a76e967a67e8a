/*
 * Turns a recorded DLT file into typed records that tests can compare. readDltFile() first indexes
 * the file, then loads one message at a time and passes on the verbose log messages.
 * decodeMessage() copies the header fields and walks the payload with a cursor, in which each
 * argument is a type word followed by its value. That type word decides how the value is read and
 * later answers the is...(), bits() and coding() questions.
 */
#include "vy/testing/DltRecords.h"

#include <dlt/dlt_common.h>

#include <cstring>
#include <sstream>

namespace vy::testing {

namespace {

// DLT IDs are padded with NULs and have no terminator when all four characters are used, as in
// "ECU1", so the length must be bounded.
std::string id(const char* chars) {
    std::string text(chars, strnlen(chars, DLT_ID_SIZE));
    return text;
}

// A cursor over bytes it does not own; the message buffer must outlive it. at_ stays at or below
// size_, so size_ - at_ cannot wrap around. A failed read moves nothing.
class Payload {
public:
    Payload(const std::uint8_t* data, std::size_t size, bool bigEndian) : data_(data), size_(size), big_(bigEndian) {}

    bool take(std::size_t n, std::uint64_t& value) {
        if (n > 8 || size_ - at_ < n) return false;
        value = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // Takes the most significant byte first in either order. For the little-endian bytes
            // 2A 00 00 00 it reads indexes 3, 2, 1, 0 and gets 42.
            const std::uint64_t byte = data_[at_ + (big_ ? i : n - 1 - i)];
            value = (value << 8) | byte;
        }
        at_ += n;
        return true;
    }
    bool takeBytes(std::size_t n, std::string& out) {
        if (size_ - at_ < n) return false;
        out.assign(reinterpret_cast<const char*>(data_ + at_), n);
        at_ += n;
        return true;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
    bool big_;
};

std::size_t lengthBytes(std::uint32_t typeInfo) {
    switch (typeInfo & DLT_TYPE_INFO_TYLE) {
    case DLT_TYLE_8BIT: return 1;
    case DLT_TYLE_16BIT: return 2;
    case DLT_TYLE_32BIT: return 4;
    case DLT_TYLE_64BIT: return 8;
    case DLT_TYLE_128BIT: return 16;
    default: return 0;
    }
}

bool decodeNumber(Payload& in, DltArgument& arg) {
    const std::size_t n = lengthBytes(arg.typeInfo);
    // 128-bit numbers do not fit the 64-bit fields and count as undecoded. A length of 0 would
    // also make the shift below 64 bits wide, which is undefined.
    if (n == 0 || n > 8) return false;
    std::uint64_t raw = 0;
    if (!in.take(n, raw)) return false;
    if (arg.typeInfo & DLT_TYPE_INFO_BOOL) {
        arg.boolValue = raw != 0;
    } else if (arg.typeInfo & DLT_TYPE_INFO_UINT) {
        arg.unsignedValue = raw;
    } else if (arg.typeInfo & DLT_TYPE_INFO_SINT) {
        // Moves the sign bit to the top and back to extend it: for 16 bits the shift is 48, and
        // 0xFFFE becomes -2.
        const unsigned shift = static_cast<unsigned>(64 - 8 * n);
        arg.signedValue = static_cast<std::int64_t>(raw << shift) >> shift;
    } else if (n == 4) {
        // The bits are copied, not converted: 0x3F000000 has to become 0.5, not 1056964608.
        std::uint32_t bits = static_cast<std::uint32_t>(raw);
        float value;
        std::memcpy(&value, &bits, sizeof value);
        arg.floatValue = value;
    } else {
        std::memcpy(&arg.floatValue, &raw, sizeof arg.floatValue);
    }
    return true;
}

// A failure can leave the cursor in the middle of an argument, so the caller must not go on with
// the next one.
bool decodeArgument(Payload& in, DltArgument& arg) {
    std::uint64_t word = 0;
    if (!in.take(4, word)) return false;
    arg.typeInfo = static_cast<std::uint32_t>(word);
    if (arg.typeInfo & (DLT_TYPE_INFO_VARI | DLT_TYPE_INFO_FIXP | DLT_TYPE_INFO_ARAY | DLT_TYPE_INFO_STRU)) {
        return false;  // never written by the libraries under test
    }
    if (arg.typeInfo & (DLT_TYPE_INFO_STRG | DLT_TYPE_INFO_RAWD)) {
        std::uint64_t length = 0;
        if (!in.take(2, length) || !in.takeBytes(static_cast<std::size_t>(length), arg.bytes)) return false;
        // The stored length includes the terminator: "42" arrives as 3 bytes and is kept as 2. Raw
        // data may rightly end in a zero byte and is left alone.
        if ((arg.typeInfo & DLT_TYPE_INFO_STRG) && !arg.bytes.empty() && arg.bytes.back() == '\0') arg.bytes.pop_back();
        return true;
    }
    return decodeNumber(in, arg);
}

// Needs an extended header and a log message, as readDltFile() ensures; for other message types
// the level bits mean something else.
DltRecord decodeMessage(DltMessage& msg) {
    DltRecord record;
    record.ecu = id(msg.headerextra.ecu[0] ? msg.headerextra.ecu : msg.storageheader->ecu);
    record.app = id(msg.extendedheader->apid);
    record.context = id(msg.extendedheader->ctid);
    record.level = DLT_GET_MSIN_MTIN(msg.extendedheader->msin);
    Payload in(msg.databuffer, static_cast<std::size_t>(msg.datasize), DLT_IS_HTYP_MSBF(msg.standardheader->htyp) != 0);
    for (int i = 0; i < msg.extendedheader->noar; ++i) {
        DltArgument arg;
        if (!decodeArgument(in, arg)) {
            // Counts the failed argument and those after it: if the third of four fails, i is 2,
            // args holds 2 and undecoded is 2.
            record.undecoded = msg.extendedheader->noar - i;
            break;
        }
        record.args.push_back(std::move(arg));
    }
    return record;
}

}  // namespace

bool DltArgument::isBool() const { return typeInfo & DLT_TYPE_INFO_BOOL; }
bool DltArgument::isSigned() const { return typeInfo & DLT_TYPE_INFO_SINT; }
bool DltArgument::isUnsigned() const { return typeInfo & DLT_TYPE_INFO_UINT; }
bool DltArgument::isFloat() const { return typeInfo & DLT_TYPE_INFO_FLOA; }
bool DltArgument::isString() const { return typeInfo & DLT_TYPE_INFO_STRG; }
bool DltArgument::isRaw() const { return typeInfo & DLT_TYPE_INFO_RAWD; }
unsigned DltArgument::bits() const {
    if (!(typeInfo & (DLT_TYPE_INFO_BOOL | DLT_TYPE_INFO_SINT | DLT_TYPE_INFO_UINT | DLT_TYPE_INFO_FLOA))) return 0;
    return static_cast<unsigned>(8 * lengthBytes(typeInfo));
}
// The coding field starts at bit 15: the type word 0x10042 of a 16-bit hexadecimal number gives 2.
unsigned DltArgument::coding() const { return (typeInfo & DLT_TYPE_INFO_SCOD) >> 15; }

// An int32 42 shows as [0x23 42]. The stream stays in hexadecimal until told otherwise, so
// std::dec must come before the value.
std::string DltRecord::text() const {
    std::ostringstream out;
    out << ecu << ' ' << app << ' ' << context << " level " << level << ':';
    for (const auto& a : args) {
        out << " [0x" << std::hex << a.typeInfo << std::dec << ' ';
        if (a.isString() || a.isRaw()) {
            out << '"' << a.bytes << '"';
        } else if (a.isBool()) {
            out << a.boolValue;
        } else if (a.isUnsigned()) {
            out << a.unsignedValue;
        } else if (a.isSigned()) {
            out << a.signedValue;
        } else {
            out << a.floatValue;
        }
        out << ']';
    }
    return out.str();
}

std::vector<DltRecord> readDltFile(const std::string& path) {
    std::vector<DltRecord> records;
    DltFile file;
    if (dlt_file_init(&file, 0) < DLT_RETURN_OK) return records;
    if (dlt_file_open(&file, path.c_str(), 0) >= DLT_RETURN_OK) {
        // Each successful read adds one message to the index and to file.counter; the loop ends at
        // the end of the file or at an incomplete message.
        while (dlt_file_read(&file, 0) >= DLT_RETURN_OK) {
        }
        for (int i = 0; i < file.counter; ++i) {
            if (dlt_file_message(&file, i, 0) < DLT_RETURN_OK) continue;
            // The next dlt_file_message() call reuses this message, so decodeMessage() has to copy
            // what it keeps.
            DltMessage& msg = file.msg;
            // This check comes first because the next two read the extended header.
            if (!DLT_IS_HTYP_UEH(msg.standardheader->htyp) || msg.extendedheader == nullptr) continue;
            if (DLT_GET_MSIN_MSTP(msg.extendedheader->msin) != DLT_TYPE_LOG) continue;
            if (!DLT_IS_MSIN_VERB(msg.extendedheader->msin)) continue;
            records.push_back(decodeMessage(msg));
        }
    }
    dlt_file_free(&file, 0);
    return records;
}

}  // namespace vy::testing
