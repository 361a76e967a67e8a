// The md5 extension function: one digest over all inputs, nested cells and
// structs walked, each class fed by fixed byte rules so that equal contents
// give equal digests on every host.

#include <cstring>

#include "Md5.h"
#include "zov/zov.h"

namespace {

using md5ext::Md5Context;

constexpr const char* kErrorId = "Quiverant:ChecksumError";

// One context for the module: calls must not overlap.
Md5Context g_context;

// Bytes produced element by element go through a small buffer so that the
// digest sees long runs.
class Feeder {
public:
    explicit Feeder(Md5Context& ctx) : ctx_(ctx) {}
    ~Feeder() { flush(); }
    Feeder(const Feeder&) = delete;
    Feeder& operator=(const Feeder&) = delete;

    void byte(unsigned char b) {
        if (used_ == sizeof buffer_) flush();
        buffer_[used_++] = b;
    }
    void bytes(const void* p, std::size_t n) {
        flush();
        md5ext::md5Update(ctx_, p, n);
    }
    void flush() {
        if (used_ != 0) md5ext::md5Update(ctx_, buffer_, used_);
        used_ = 0;
    }
    // Room for at least n more bytes without a flush.
    unsigned char* reserve(std::size_t n) {
        if (sizeof buffer_ - used_ < n) flush();
        return buffer_ + used_;
    }
    void commit(std::size_t n) { used_ += n; }

private:
    Md5Context& ctx_;
    unsigned char buffer_[8192];
    std::size_t used_ = 0;
};

void feedArray(Feeder& f, const zqArray_tag* array);

inline std::uint16_t toBigEndian(std::uint16_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap16(v);
#endif
}

inline std::uint32_t toBigEndian(std::uint32_t v) {
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return v;
#else
    return __builtin_bswap32(v);
#endif
}

// Most significant byte first, whatever the host's byte order; swapped a
// buffer at a time.
template <class T>
void feedBigEndian(Feeder& f, const void* data, zqSize n) {
    constexpr zqSize kChunk = 4096 / sizeof(T);
    const auto* p = static_cast<const unsigned char*>(data);
    while (n != 0) {
        zqSize count = n < kChunk ? n : kChunk;
        unsigned char* out = f.reserve(count * sizeof(T));
        for (zqSize i = 0; i < count; ++i) {
            T v;
            std::memcpy(&v, p + i * sizeof(T), sizeof(T));
            v = toBigEndian(v);
            std::memcpy(out + i * sizeof(T), &v, sizeof(T));
        }
        f.commit(count * sizeof(T));
        p += count * sizeof(T);
        n -= count;
    }
}

void feedChars(Feeder& f, const zqArray_tag* array, zqSize n) {
    const auto* p = static_cast<const zqChar*>(zqGetData(array));
    for (zqSize i = 0; i < n; ++i) {
        unsigned char* out = f.reserve(2);
        if ((p[i] >> 8) == 0) {
            out[0] = static_cast<unsigned char>(p[i]);
            f.commit(1);
        } else {
            out[0] = static_cast<unsigned char>(p[i] >> 8);
            out[1] = static_cast<unsigned char>(p[i] & 0xFF);
            f.commit(2);
        }
    }
}

void feedCell(Feeder& f, const zqArray_tag* array, zqSize n) {
    for (zqSize i = 0; i < n; ++i) {
        const zqArray_tag* element = zqGetCell(array, i);
        if (element != nullptr) feedArray(f, element);
    }
    f.byte(0x01);
}

void feedStruct(Feeder& f, const zqArray_tag* array, zqSize n) {
    int fields = zqGetNumberOfFields(array);
    for (zqSize i = 0; fields > 0 && i < n; ++i) {
        for (int k = 0; k < fields; ++k) {
            const char* name = zqGetFieldNameByNumber(array, k);
            for (const char* c = name; *c != '\0'; ++c) f.byte(static_cast<unsigned char>(*c));
            const zqArray_tag* value = zqGetFieldByNumber(array, i, k);
            if (value != nullptr) feedArray(f, value);
        }
    }
    f.byte(0x02);
}

void feedSerialised(Feeder& f, const zqArray_tag* array) {
    matrix::unique_zqarray_ptr bytes(zqSerialize(array));
    feedArray(f, bytes.get());
}

void feedArray(Feeder& f, const zqArray_tag* array) {
    if (array == nullptr) return;  // an unset input adds nothing, like an unset slot
    if (zqIsSparse(array)) zovErrMsgIdAndTxt(kErrorId, "MD5 can not handle sparse arrays.");
    zqSize n = zqGetNumberOfElements(array);
    switch (zqGetClassID(array)) {
    case zqCELL_CLASS: feedCell(f, array, n); break;
    case zqSTRUCT_CLASS: feedStruct(f, array, n); break;
    case zqLOGICAL_CLASS:
    case zqINT8_CLASS:
    case zqUINT8_CLASS: f.bytes(zqGetData(array), n); break;
    case zqCHAR_CLASS: feedChars(f, array, n); break;
    // Complex arrays too: only the first 8n (4n) bytes, the real parts.
    case zqDOUBLE_CLASS: f.bytes(zqGetData(array), 8 * n); break;
    case zqSINGLE_CLASS: f.bytes(zqGetData(array), 4 * n); break;
    case zqINT16_CLASS:
    case zqUINT16_CLASS: feedBigEndian<std::uint16_t>(f, zqGetData(array), n); break;
    case zqINT32_CLASS:
    case zqUINT32_CLASS: feedBigEndian<std::uint32_t>(f, zqGetData(array), n); break;
    default: feedSerialised(f, array); break;
    }
}

// Clears the module's context on every way out, errors included, so that no
// state of one call reaches the next.
struct ContextWipe {
    ~ContextWipe() {
        volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(&g_context);
        for (std::size_t i = 0; i < sizeof g_context; ++i) p[i] = 0;
    }
};

}  // namespace

ZOV_EXPORT void zovfilerequiredapiversion(std::uint32_t* release, std::uint32_t* apiVersion) {
    zovWriteVersions(release, apiVersion);
}

ZOV_EXPORT void zovFunction(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag* prhs[]) {
    if (nlhs > 1) zovErrMsgIdAndTxt(kErrorId, "Number of outputs should less than or equal to 1.");
    unsigned char digest[16];
    {
        ContextWipe wipe;
        md5ext::md5Init(g_context);
        {
            Feeder f(g_context);
            for (int i = 0; i < nrhs; ++i) feedArray(f, prhs[i]);
        }
        md5ext::md5Final(g_context, digest);
    }
    matrix::unique_zqarray_ptr result(zqCreateDoubleMatrix(1, 4, zqREAL));
    double* out = zqGetPr(result.get());
    for (int k = 0; k < 4; ++k) {
        std::uint32_t word = std::uint32_t(digest[4 * k]) | (std::uint32_t(digest[4 * k + 1]) << 8) |
                             (std::uint32_t(digest[4 * k + 2]) << 16) | (std::uint32_t(digest[4 * k + 3]) << 24);
        out[k] = word;
    }
    plhs[0] = result.release();
}
