/*
 * Checks the digest function through the host's loader, against published MD5 values, OpenSSL and
 * the md5sum program. Helpers turn each reference digest into the same four doubles the function
 * returns, so results compare directly. For structured inputs, a second implementation of the
 * feeding rules flattens the host arrays to bytes, OpenSSL digests those bytes, and the two
 * answers must agree; random nested arrays and small handwritten examples both take this path. The
 * remaining tests cover errors, the state left after them, reported versions and the output when
 * none is requested.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstring>
#include <fstream>
#include <random>

#include "Corvantis/String/StringArray.h"
#include "extension_host/ExtensionModule.h"
#include "vy/testing/Process.h"
#include "vy/testing/TempDir.h"
#include "zov/zov.h"

namespace {

using matrix::unique_zqarray_ptr;
using Words = std::array<double, 4>;
using Bytes = std::vector<unsigned char>;

// Loaded on first use and shared by all the tests, so state left behind by one call could show up
// in a later one.
const extension_host::ExtensionModule& md5Module() {
    static extension_host::ExtensionModule module(MD5_MODULE);
    return module;
}

// Packs each group of four digest bytes low byte first, as the function does. A double holds any
// 32-bit value exactly, so comparing with == is sound: d4 1d 8c d9 becomes 0xd98c1dd4 =
// 3649838548.
Words wordsOfDigest(const unsigned char* d) {
    Words w;
    for (int k = 0; k < 4; ++k)
        w[k] = std::uint32_t(d[4 * k]) | (std::uint32_t(d[4 * k + 1]) << 8) | (std::uint32_t(d[4 * k + 2]) << 16) |
               (std::uint32_t(d[4 * k + 3]) << 24);
    return w;
}

Words oracle(const Bytes& bytes) {
    unsigned char d[16];
    unsigned int len = 0;
    EVP_Digest(bytes.data(), bytes.size(), d, &len, EVP_md5(), nullptr);
    return wordsOfDigest(d);
}

// Needs at least 32 hex digits; each pair becomes one byte.
Words wordsOfHex(const std::string& hex) {
    unsigned char d[16];
    for (int i = 0; i < 16; ++i) d[i] = static_cast<unsigned char>(std::stoul(hex.substr(2 * i, 2), nullptr, 16));
    return wordsOfDigest(d);
}

// A failed call is recorded with its error text and yields four zeros, so the caller's comparison
// still runs. EXPECT is used because ASSERT cannot return from a function with a result. The
// output must hold at least four doubles, as 32 bytes are copied from it.
Words digest(const std::vector<const zqArray_tag*>& inputs) {
    extension_host::CallResult r = md5Module().call(1, inputs);
    EXPECT_FALSE(r.failed) << r.errorId << ": " << r.errorText;
    if (r.failed) return {};
    const zqArray_tag* out = r.outputs.at(0).get();
    Words w;
    std::memcpy(w.data(), zqGetPr(out), sizeof w);
    return w;
}

unique_zqarray_ptr uint8Row(const Bytes& b) {
    zqSize dims[2] = {1, b.size()};
    unique_zqarray_ptr a(zqCreateNumericArray(2, dims, zqUINT8_CLASS, zqREAL));
    // The data pointer of an empty vector may be null, and memcpy must not be given null even for
    // zero bytes.
    if (!b.empty()) std::memcpy(zqGetData(a.get()), b.data(), b.size());
    return a;
}

// Passes a C string, so text after an embedded NUL would not reach the array.
unique_zqarray_ptr charRow(const std::string& s) { return unique_zqarray_ptr(zqCreateString(s.c_str())); }

Bytes bytesOf(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The texts are plain ASCII, so each char unit is below 0x100 and feeds one byte; both forms must
// therefore give the same published digest.
TEST(Md5Digest, RfcSuiteAsUint8AndAsChar) {
    const std::pair<std::string, std::string> suite[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [text, hex] : suite) {
        SCOPED_TRACE(text);
        // The temporary array lives until the end of the full expression, so the raw pointer stays
        // valid during the call.
        EXPECT_EQ(digest({uint8Row(bytesOf(text)).get()}), wordsOfHex(hex));
        EXPECT_EQ(digest({charRow(text).get()}), wordsOfHex(hex));
    }
}

TEST(Md5Digest, NoInputsGiveTheEmptyMessage) { EXPECT_EQ(digest({}), wordsOfHex("d41d8cd98f00b204e9800998ecf8427e")); }

TEST(Md5Digest, PaddingEdgesMatchOpenSsl) {
    std::mt19937 rng(7);
    // 55 bytes is the longest message whose padding and length still fit in one block; 56 forces a
    // second. 63, 64 and 65 straddle the block size, and 119, 120, 127 and 128 repeat the edges
    // one block later.
    for (std::size_t n : {55, 56, 63, 64, 65, 119, 120, 127, 128, 1000}) {
        SCOPED_TRACE(n);
        Bytes b(n);
        for (auto& c : b) c = static_cast<unsigned char>(rng());
        EXPECT_EQ(digest({uint8Row(b).get()}), oracle(b));
    }
}

// A reference independent of OpenSSL, with an empty file, a tiny one and one of 4097 bytes, which
// is 64 blocks and one byte.
TEST(Md5Digest, AnswersAgreeWithMd5sumOnADumpedFile) {
    vy::testing::TempDir dir("md5");
    std::mt19937 rng(11);
    for (std::size_t n : {0, 3, 4097}) {
        SCOPED_TRACE(n);
        Bytes b(n);
        for (auto& c : b) c = static_cast<unsigned char>(rng());
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before md5sum opens it.
        std::ofstream(dir / "dump", std::ios::binary).write(reinterpret_cast<const char*>(b.data()), b.size());
        vy::testing::ProcessResult r = vy::testing::runProcess({"md5sum", dir / "dump"});
        ASSERT_TRUE(r.exited && r.exitCode == 0) << r.err;
        // md5sum prints the 32 hex digits first, then the file name.
        EXPECT_EQ(digest({uint8Row(b).get()}), wordsOfHex(r.out.substr(0, 32)));
    }
}

// ---- the feeding table, rebuilt here on its own from the host arrays

void appendBigEndian(Bytes& out, std::uint64_t v, int n) {
    // Shifts the value rather than reading its memory, so the result does not depend on the host:
    // v = 1 with n = 2 appends 00 01.
    for (int k = n - 1; k >= 0; --k) out.push_back(static_cast<unsigned char>(v >> (8 * k)));
}

// Appends to out the bytes the function is expected to feed for one array, calling itself for
// nested values. It has no case for sparse arrays, which the function rejects and the generator
// does not make.
void expectedStream(Bytes& out, const zqArray_tag* a) {
    zqSize n = zqGetNumberOfElements(a);
    const auto* raw = static_cast<const unsigned char*>(zqGetData(a));
    switch (zqGetClassID(a)) {
    case zqCELL_CLASS:
        for (zqSize i = 0; i < n; ++i)
            if (zqGetCell(a, i)) expectedStream(out, zqGetCell(a, i));
        // Written after the elements, and also when there are none, so an empty cell still
        // contributes one byte.
        out.push_back(0x01);
        return;
    case zqSTRUCT_CLASS:
        for (zqSize i = 0; i < n; ++i)
            for (int f = 0; f < zqGetNumberOfFields(a); ++f) {
                // Names are repeated for each struct element, and a name is written even if its
                // value is unset.
                for (const char* c = zqGetFieldNameByNumber(a, f); *c; ++c) out.push_back(*c);
                if (zqGetFieldByNumber(a, i, f)) expectedStream(out, zqGetFieldByNumber(a, i, f));
            }
        out.push_back(0x02);
        return;
    case zqLOGICAL_CLASS:
    case zqINT8_CLASS:
    case zqUINT8_CLASS: out.insert(out.end(), raw, raw + n); return;
    // Takes 8 bytes per element for complex arrays as well, so just the real parts are expected.
    case zqDOUBLE_CLASS: out.insert(out.end(), raw, raw + 8 * n); return;
    case zqSINGLE_CLASS: out.insert(out.end(), raw, raw + 4 * n); return;
    case zqCHAR_CLASS:
        for (zqSize i = 0; i < n; ++i) {
            std::uint16_t u;
            std::memcpy(&u, raw + 2 * i, 2);
            // The high byte is written when it is nonzero: 0x0141 gives 01 41, while 0x0061 gives
            // 61 alone.
            if (u >> 8) out.push_back(u >> 8);
            out.push_back(u & 0xFF);
        }
        return;
    case zqINT16_CLASS:
    case zqUINT16_CLASS:
    case zqINT32_CLASS:
    case zqUINT32_CLASS: {
        std::size_t size = zqGetElementSize(a);
        for (zqSize i = 0; i < n; ++i) {
            // Starts at zero because 16-bit elements fill two of the four bytes. On a
            // little-endian host an int16 of -2 yields 0x0000FFFE, which is appended as FF FE.
            std::uint32_t v = 0;
            std::memcpy(&v, raw + size * i, size);
            appendBigEndian(out, v, static_cast<int>(size));
        }
        return;
    }
    // Reached by 64-bit integers and string arrays. The recursion ends because the serialised form
    // is of a class handled above.
    default: {
        unique_zqarray_ptr s(zqSerialize(a));
        expectedStream(out, s.get());
    }
    }
}

// Generates arrays of mixed classes, nesting and emptiness from one seeded generator, so a failing
// seed can be run again. The choices are drawn in sequence; adding or reordering a draw changes
// what the later ones produce.
class RandomArrays {
public:
    explicit RandomArrays(unsigned seed) : rng_(seed) {}

    unique_zqarray_ptr any(int depth) {
        // Kinds 0 to 12 index the class table, 13 is a string array, 14 a cell and 15 a struct. At
        // depth 0 the range stops at 13, so no container is chosen and the recursion ends.
        int kind = pick(depth > 0 ? 16 : 14);
        if (kind == 14) return cell(depth);
        if (kind == 15) return structArray(depth);
        if (kind == 13) return strings();
        static const zqClassID classes[] = {zqLOGICAL_CLASS, zqCHAR_CLASS,   zqDOUBLE_CLASS, zqSINGLE_CLASS,
                                            zqINT8_CLASS,    zqUINT8_CLASS,  zqINT16_CLASS,  zqUINT16_CLASS,
                                            zqINT32_CLASS,   zqUINT32_CLASS, zqINT64_CLASS,  zqUINT64_CLASS,
                                            zqDOUBLE_CLASS};
        // Index 12 is the table's second double entry, which is the one made complex.
        return numeric(classes[kind], kind == 12 ? zqCOMPLEX : zqREAL);
    }

private:
    // The distribution includes both ends, hence n - 1; n must be at least 1.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(rng_); }

    // 0 to 2 rows and 0 to 3 columns. A zero in either makes the array empty, which happens in
    // half of the 12 combinations.
    std::vector<zqSize> dims() { return {static_cast<zqSize>(pick(3)), static_cast<zqSize>(pick(4))}; }

    unique_zqarray_ptr numeric(zqClassID c, zqComplexity x) {
        auto d = dims();
        unique_zqarray_ptr a(c == zqCHAR_CLASS ? zqCreateCharArray(2, d.data())
                                               : zqCreateNumericArray(2, d.data(), c, x));
        auto* p = static_cast<unsigned char*>(zqGetData(a.get()));
        std::size_t bytes = zqGetNumberOfElements(a.get()) * zqGetElementSize(a.get());
        // Any bit pattern will do, NaNs included, since digests depend on bytes and not on numeric
        // values.
        for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(pick(256));
        // Char units below 0x100 are common: they take the one-byte rule.
        if (c == zqCHAR_CLASS)
            for (std::size_t i = 1; i < bytes; i += 2)
                if (pick(2)) p[i] = 0;
        if (c == zqLOGICAL_CLASS)
            for (std::size_t i = 0; i < bytes; ++i) p[i] &= 1;
        return a;
    }

    // Up to two elements, each missing one time in three and otherwise 0 to 3 characters long, so
    // missing and empty strings both occur.
    unique_zqarray_ptr strings() {
        unique_zqarray_ptr s(Corvantis::String::createStringArray(1, static_cast<zqSize>(pick(3))));
        for (zqSize i = 0; i < zqGetNumberOfElements(s.get()); ++i)
            if (pick(3) == 0)
                Corvantis::String::setMissing(s.get(), i);
            else
                Corvantis::String::setString(s.get(), i, std::u16string(static_cast<std::size_t>(pick(4)), u'x'));
        return s;
    }

    unique_zqarray_ptr cell(int depth) {
        auto d = dims();
        unique_zqarray_ptr c(zqCreateCellArray(2, d.data()));
        // About a quarter of the slots stay unset to exercise the rule that they add nothing.
        // release hands each element over to the cell, which owns it from then on.
        for (zqSize i = 0; i < zqGetNumberOfElements(c.get()); ++i)
            if (pick(4) != 0) zqSetCell(c.get(), i, any(depth - 1).release());
        return c;
    }

    unique_zqarray_ptr structArray(int depth) {
        static const char* names[] = {"alpha", "b", "c3"};
        auto d = dims();
        // 0 to 3 fields, using the leading entries of names, so structs without fields occur too.
        int fields = pick(4);
        unique_zqarray_ptr s(matrix::detail::do_create_struct(2, d.data(), fields, names));
        for (zqSize i = 0; i < zqGetNumberOfElements(s.get()); ++i)
            for (int f = 0; f < fields; ++f)
                if (pick(4) != 0) zqSetFieldByNumber(s.get(), i, f, any(depth - 1).release());
        return s;
    }

    std::mt19937 rng_;
};

TEST(Md5Digest, RandomNestedArraysMatchTheirByteStreamUnderOpenSsl) {
    for (unsigned seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        RandomArrays gen(seed);
        std::vector<unique_zqarray_ptr> inputs;
        // One to three inputs: seed 3 gives one, seed 5 gives three. Containers nest at most three
        // deep.
        for (int i = 0; i < 1 + static_cast<int>(seed % 3); ++i) inputs.push_back(gen.any(3));
        std::vector<const zqArray_tag*> raw;
        Bytes stream;
        for (const auto& a : inputs) {
            raw.push_back(a.get());
            // Inputs are joined with no separator, because the function feeds them all into a
            // single digest.
            expectedStream(stream, a.get());
        }
        // Stops at the first mismatch; the trace names the seed that produced it.
        ASSERT_EQ(digest(raw), oracle(stream));
    }
}

TEST(Md5Digest, FeedingRulesByExample) {
    zqSize d11[2] = {1, 1}, d00[2] = {0, 0};
    unique_zqarray_ptr i16(zqCreateNumericArray(2, d11, zqINT16_CLASS, zqREAL));
    *static_cast<std::int16_t*>(zqGetData(i16.get())) = 1;
    EXPECT_EQ(digest({i16.get()}), oracle({0x00, 0x01}));

    unique_zqarray_ptr one(zqCreateDoubleScalar(1));
    Bytes oneBytes(8);
    // Doubles are fed in host byte order, so the expected bytes are copied from memory and not
    // spelled out.
    std::memcpy(oneBytes.data(), zqGetPr(one.get()), 8);
    EXPECT_EQ(digest({one.get()}), oracle(oneBytes));

    EXPECT_EQ(digest({charRow("abc").get()}), digest({uint8Row({97, 98, 99}).get()}));
    EXPECT_EQ(digest({unique_zqarray_ptr(zqCreateString_UTF16(u"\u0141")).get()}), oracle({0x01, 0x41}));

    // The 0-by-0 cell leaves just its closing byte. The struct cases below do the same, whether
    // fields, elements or both are absent.
    EXPECT_EQ(digest({unique_zqarray_ptr(zqCreateCellArray(2, d00)).get()}), oracle({0x01}));
    EXPECT_EQ(digest({unique_zqarray_ptr(matrix::detail::do_create_struct(2, d00, 0, nullptr)).get()}), oracle({0x02}));
    EXPECT_EQ(digest({unique_zqarray_ptr(matrix::detail::do_create_struct(2, d11, 0, nullptr)).get()}), oracle({0x02}));
    const char* names[] = {"a"};
    EXPECT_EQ(digest({unique_zqarray_ptr(matrix::detail::do_create_struct(2, d00, 1, names)).get()}), oracle({0x02}));

    const char* ab[] = {"a", "b"};
    unique_zqarray_ptr st(matrix::detail::do_create_struct(2, d11, 2, ab));
    zqSetFieldByNumber(st.get(), 0, 0, uint8Row({7}).release());
    zqSetFieldByNumber(st.get(), 0, 1, uint8Row({8, 9}).release());
    // Each name is followed directly by its value's bytes, with no lengths in between, and one
    // closing byte ends the whole struct.
    EXPECT_EQ(digest({st.get()}), oracle({'a', 7, 'b', 8, 9, 0x02}));

    // An unset slot adds nothing.
    zqSize d12[2] = {1, 2};
    unique_zqarray_ptr cell(zqCreateCellArray(2, d12));
    zqSetCell(cell.get(), 1, uint8Row({5}).release());
    // Slot 0 was never set, so the stream holds the 5 from slot 1 and the closing byte.
    EXPECT_EQ(digest({cell.get()}), oracle({5, 0x01}));
}

TEST(Md5Digest, WideIntegersDigestLikeTheirSerialisedBytes) {
    for (zqClassID c : {zqINT64_CLASS, zqUINT64_CLASS}) {
        SCOPED_TRACE(c);
        zqSize dims[2] = {2, 2};
        unique_zqarray_ptr a(zqCreateNumericArray(2, dims, c, zqREAL));
        // Gives -1, -1001, -2001 and -3001; in the uint64 array the same bits are values near the
        // top of the range.
        for (int i = 0; i < 4; ++i) static_cast<std::int64_t*>(zqGetData(a.get()))[i] = -1 - 1000 * i;
        unique_zqarray_ptr s(zqSerialize(a.get()));
        EXPECT_EQ(digest({a.get()}), digest({s.get()}));
        const auto* p = static_cast<const unsigned char*>(zqGetData(s.get()));
        // Checks the raw serialised bytes against OpenSSL too, so the test does not rest on
        // comparing the function with itself.
        EXPECT_EQ(digest({a.get()}), oracle(Bytes(p, p + zqGetNumberOfElements(s.get()))));
    }
}

TEST(Md5Digest, ComplexDoublesFeedOnlyTheFirstEightBytesPerElement) {
    // Kept as it is so that digests match those made elsewhere: with the
    // parts stored apart, the imaginary parts do not enter the digest.
    unique_zqarray_ptr z(zqCreateDoubleMatrix(1, 2, zqCOMPLEX)), r(zqCreateDoubleMatrix(1, 2, zqREAL));
    for (int i = 0; i < 2; ++i) {
        // Both arrays get the real parts 1.5 and 2.5, while z alone gets imaginary parts 9 and 10,
        // so equal digests show that those are left out.
        zqGetPr(z.get())[i] = zqGetPr(r.get())[i] = 1.5 + i;
        static_cast<double*>(zqGetImagData(z.get()))[i] = 9 + i;
    }
    EXPECT_EQ(digest({z.get()}), digest({r.get()}));
}

TEST(Md5Errors, SparseAnywhereAndTwoOutputsRaiseTheChecksumError) {
    zqSize d11[2] = {1, 1};
    unique_zqarray_ptr nested(zqCreateCellArray(2, d11));
    unique_zqarray_ptr inner(zqCreateCellArray(2, d11));
    zqSetCell(inner.get(), 0, zqCreateSparse(2, 2, 1, zqREAL));
    zqSetCell(nested.get(), 0, inner.release());
    // Holds no nonzero values at all, showing that the storage kind alone causes the error.
    unique_zqarray_ptr sparse(zqCreateSparse(3, 3, 0, zqREAL));
    unique_zqarray_ptr ok = charRow("abc");

    struct Case {
        const char* name;
        int nlhs;
        std::vector<const zqArray_tag*> inputs;
        const char* text;
    };
    const Case cases[] = {
        {"top-level sparse", 1, {sparse.get()}, "MD5 can not handle sparse arrays."},
        {"sparse two cells down, after a good input", 1, {ok.get(), nested.get()}, "MD5 can not handle sparse arrays."},
        {"two outputs", 2, {ok.get()}, "Number of outputs should less than or equal to 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        extension_host::CallResult r = md5Module().call(c.nlhs, c.inputs);
        ASSERT_TRUE(r.failed);
        EXPECT_EQ(r.errorId, "Quiverant:ChecksumError");
        EXPECT_EQ(r.errorText, c.text);
        EXPECT_TRUE(r.outputs.empty());
        // Nothing of the failed call stays behind.
        EXPECT_EQ(digest({ok.get()}), wordsOfHex("900150983cd24fb0d6963f7d28e17f72"));
    }
}

TEST(Md5Module, ReportsTheHostVersions) {
    auto [release, api] = md5Module().versions();
    EXPECT_EQ(release, zovHostRelease);
    EXPECT_EQ(api, 134217728u);
}

// With zero outputs requested the function must still fill the first one, since a host can show or
// keep it as the default answer.
TEST(Md5Module, SetsTheOutputAlsoWhenNoneIsRequested) {
    extension_host::CallResult r = md5Module().call(0, {});
    ASSERT_FALSE(r.failed);
    // The 12-character prefix checks class and shape, leaving the values to the other tests.
    EXPECT_EQ(extension_host::toText(r.outputs.at(0).get()).substr(0, 12), "double[1x4]{");
}

}  // namespace
