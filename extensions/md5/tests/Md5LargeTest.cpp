#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstring>

#include "extension_host/ExtensionModule.h"

namespace {

// An input past 4 GiB is hashed over its whole length (byte counts and the
// bit count do not wrap at 32 bits).
TEST(Md5Large, Uint8ArrayAboveFourGiB) {
#if defined(__SANITIZE_THREAD__)
    // Single-threaded code; the thread sanitizer's shadow of 4 GiB would
    // need several times that in memory.
    GTEST_SKIP() << "no threads to check, and too large for the thread sanitizer's shadow memory";
#endif
    const zqSize n = (zqSize(1) << 32) + 4099;
    zqSize dims[2] = {1, n};
    matrix::unique_zqarray_ptr a(matrix::detail::do_create_uninitnumeric(2, dims, zqUINT8_CLASS, zqREAL));
    auto* p = static_cast<unsigned char*>(zqGetData(a.get()));
    for (zqSize i = 0; i < n; i += 4096)
        std::memset(p + i, static_cast<int>((i >> 12) * 131), std::min<zqSize>(4096, n - i));

    unsigned char d[16];
    unsigned int len = 0;
    EVP_Digest(p, n, d, &len, EVP_md5(), nullptr);
    double expected[4];
    for (int k = 0; k < 4; ++k)
        expected[k] = std::uint32_t(d[4 * k]) | (std::uint32_t(d[4 * k + 1]) << 8) |
                      (std::uint32_t(d[4 * k + 2]) << 16) | (std::uint32_t(d[4 * k + 3]) << 24);

    extension_host::ExtensionModule md5(MD5_MODULE);
    extension_host::CallResult r = md5.call(1, {a.get()});
    ASSERT_FALSE(r.failed) << r.errorText;
    EXPECT_EQ(std::memcmp(zqGetPr(r.outputs.at(0).get()), expected, sizeof expected), 0);
}

}  // namespace
