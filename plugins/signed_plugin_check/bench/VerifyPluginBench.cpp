// verifyPlugin of a 10 MiB signed library beside its floor: reading the file
// and one EVP SHA-256 plus RSA-2048 verify of the same bytes.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>

#include "fl/i18n/utf.h"
#include "foundation/certificates/TrustStore.h"
#include "modtrust/CodeSignedVerificationStrategy.h"

namespace {

const std::string variants = VY_MARKER_PLUGINS_DIR;
const std::string scripts = VY_TESTING_DIR;

// A signed copy of the marker plug-in padded to 10 MiB, made once.
std::string bigSignedPlugin() {
    // The static lambda runs on the first call only, so both benchmarks use the same file. They
    // call this before their timed loops, which keeps the cost of making it out of the results.
    static const std::string path = [] {
        const std::string dir = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp");
        const std::string out = dir + "/vy-verify-bench.so";
        // 10485760 is 10 * 1024 * 1024. The steps are joined with && so that a failure stops the
        // chain, and signing follows the padding because a section added later would change the
        // signed file.
        const std::string command =
            "head -c 10485760 /dev/urandom >'" + out + ".pad' && objcopy --add-section .padding='" + out + ".pad' '" +
            variants + "/unsigned.so' '" + out + ".big' && '" + scripts + "/sign-plugin' '" + variants +
            "/ca/test/signer.key' '" + variants + "/ca/test/signer.pem' '" + variants + "/ca/test/chain.pem' '" + out +
            ".big' '" + out + "' && rm -f '" + out + ".pad' '" + out + ".big'";
        if (std::system(command.c_str()) != 0) std::abort();
        return out;
    }();
    return path;
}

void verifyPlugin(benchmark::State& state) {
    // Each verifyPlugin call constructs a default TrustStore, so the anchors have to be set before
    // the loop.
    foundation::certificates::TrustStore::setDefaultAnchorFile(variants + "/ca/test/ca.pem");
    const std::u16string path = fl::i18n::utf8_to_ustring(bigSignedPlugin());
    modtrust::CodeSignedVerificationStrategy strategy;
    for (auto _ : state) {
        bool ok = strategy.verifyPlugin(path);
        // Reports the run as an error, so the time of a refusal is not mistaken for that of a full
        // verification.
        if (!ok) state.SkipWithError("signed plug-in refused");
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(verifyPlugin)->Unit(benchmark::kMillisecond);

void opensslFloor(benchmark::State& state) {
    const std::string path = bigSignedPlugin();
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file((variants + "/ca/test/signer.crt").c_str(), "r"),
                                                 &BIO_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr),
                                                     &X509_free);
    // Borrowed from cert: it must not be freed, and cert has to outlive the loop.
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    // 256 * 8 = 2048 bits, the length of an RSA-2048 signature. The outcome of the verify is not
    // judged; only its time matters.
    unsigned char signature[256] = {};
    for (auto _ : state) {
        // The file is read again in every round, since reading belongs to the floor being
        // measured.
        std::ifstream file(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key);
        int r = EVP_DigestVerify(ctx.get(), signature, sizeof signature,
                                 reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(opensslFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
