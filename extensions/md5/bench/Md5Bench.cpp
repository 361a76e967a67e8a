// Throughput of the md5 extension function, called through the host's
// loader, against OpenSSL's EVP MD5 over the same bytes on one core.
//
//   build/extensions/md5/md5_bench --benchmark_min_time=2
//
// Each row reports bytes fed per second; the OpenSSL row is the floor the
// function is compared with (ratio = function / OpenSSL).

#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>

#include "extension_host/ExtensionModule.h"

namespace {

// 256 * 2^20 = 268435456 bytes per iteration. This is a multiple of 8, so each size elementSize
// returns divides it exactly and no bytes are lost when a row length is worked out.
constexpr zqSize kBytes = zqSize(256) << 20;

const extension_host::ExtensionModule& md5Module() {
    static extension_host::ExtensionModule module(MD5_MODULE);
    return module;
}

// The default of 1 serves uint8, int8 and logical. A wider class needs its own case before it is
// passed to filled, which divides the byte count by this size to get the number of columns.
zqSize elementSize(zqClassID c) {
    switch (c) {
    case zqCHAR_CLASS:
    case zqINT16_CLASS: return 2;
    case zqSINGLE_CLASS:
    case zqINT32_CLASS: return 4;
    case zqDOUBLE_CLASS: return 8;
    default: return 1;
    }
}

// The generator's seed is fixed, so repeated runs digest the same bytes, and the uint8 row and the
// OpenSSL row share identical input. For doubles, 268435456 bytes become a 1-by-33554432 row.
matrix::unique_zqarray_ptr filled(zqClassID c, zqSize bytes) {
    zqSize dims[2] = {1, bytes / elementSize(c)};
    matrix::unique_zqarray_ptr a(c == zqCHAR_CLASS ? zqCreateCharArray(2, dims)
                                                   : matrix::detail::do_create_uninitnumeric(2, dims, c, zqREAL));
    auto* p = static_cast<unsigned char*>(zqGetData(a.get()));
    std::mt19937 rng(1);
    for (zqSize i = 0; i < bytes; i += 4) {
        std::uint32_t v = rng();
        // The minimum trims the last copy when bytes is not a multiple of 4: with 10 bytes, the
        // step at offset 8 copies 2.
        std::memcpy(p + i, &v, std::min<zqSize>(4, bytes - i));
    }
    // A logical element holds 0 or 1, so the random bytes are cut down to their lowest bit.
    if (c == zqLOGICAL_CLASS)
        for (zqSize i = 0; i < bytes; ++i) p[i] &= 1;
    return a;
}

// The caller states how many payload bytes one call digests; nothing is measured from input. A
// wrong count would skew the reported rate without any error.
void runFunction(benchmark::State& state, const zqArray_tag* input, zqSize bytes) {
    for (auto _ : state) {
        extension_host::CallResult r = md5Module().call(1, {input});
        if (r.failed) state.SkipWithError(r.errorText.c_str());
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void Md5Function(benchmark::State& state, zqClassID c) {
    // Built before the timing loop starts, so filling the array is not part of the measured time.
    matrix::unique_zqarray_ptr a = filled(c, kBytes);
    runFunction(state, a.get(), kBytes);
}

void OpenSslEvpMd5(benchmark::State& state) {
    matrix::unique_zqarray_ptr a = filled(zqUINT8_CLASS, kBytes);
    unsigned char d[16];
    unsigned int len = 0;
    for (auto _ : state) {
        EVP_Digest(zqGetData(a.get()), kBytes, d, &len, EVP_md5(), nullptr);
        benchmark::DoNotOptimize(d);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBytes));
}

// Many small elements: a cell of 1-by-16 doubles and a struct array with
// two fields of 1-by-8 uint8 each.
void Md5SmallCells(benchmark::State& state) {
    const zqSize count = 1 << 20;
    zqSize dims[2] = {1, count};
    matrix::unique_zqarray_ptr cell(zqCreateCellArray(2, dims));
    for (zqSize i = 0; i < count; ++i) zqSetCell(cell.get(), i, zqCreateDoubleMatrix(1, 16, zqREAL));
    // 1048576 cells * 16 doubles * 8 bytes = 134217728 payload bytes per iteration.
    runFunction(state, cell.get(), count * 16 * 8);
}

void Md5SmallStructs(benchmark::State& state) {
    const zqSize count = 1 << 20;
    zqSize dims[2] = {1, count}, row[2] = {1, 8};
    const char* names[] = {"a", "b"};
    matrix::unique_zqarray_ptr st(matrix::detail::do_create_struct(2, dims, 2, names));
    for (zqSize i = 0; i < count; ++i)
        for (int f = 0; f < 2; ++f)
            zqSetFieldByNumber(st.get(), i, f, zqCreateNumericArray(2, row, zqUINT8_CLASS, zqREAL));
    // 1048576 elements * 2 fields * 8 bytes = 16777216. Field names are fed to the digest as well
    // but are not part of this count.
    runFunction(state, st.get(), count * 2 * 8);
}

}  // namespace

BENCHMARK(OpenSslEvpMd5)->Unit(benchmark::kMillisecond);
// The second argument becomes the suffix of the row's name, as in Md5Function/uint8, and the third
// is passed on as the class.
BENCHMARK_CAPTURE(Md5Function, uint8, zqUINT8_CLASS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Md5Function, int8, zqINT8_CLASS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Md5Function, logical, zqLOGICAL_CLASS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Md5Function, double, zqDOUBLE_CLASS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Md5Function, single, zqSINGLE_CLASS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Md5Function, int16, zqINT16_CLASS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Md5Function, int32, zqINT32_CLASS)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(Md5Function, char, zqCHAR_CLASS)->Unit(benchmark::kMillisecond);
BENCHMARK(Md5SmallCells)->Unit(benchmark::kMillisecond);
BENCHMARK(Md5SmallStructs)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
