// Counts the frees of the code-signed factory that the kit factory holds,
// through the program's own global operator new and delete: the factory is
// private, so its memory is the one thing a test can watch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>

#include "asynciocore/code_signature/PluginFactory.h"
#include "fl/i18n/utf.h"
#include "foundation/certificates/TrustStore.h"
#include "modtrust/CodeSignedVerificationStrategy.h"
#include "vy/testing/TempDir.h"

namespace {

// Set while the kit factory is made: the block of the code-signed
// factory's size allocated then is the held factory.
std::atomic<bool> recording{false};
std::atomic<void*> held{nullptr};
std::atomic<int> heldFrees{0};

void noteFree(void* p) {
    if (p != nullptr && p == held.load()) ++heldFrees;
}

}  // namespace

// Not inlined: the compiler would otherwise pair this file's malloc and
// free with the callers' new and delete and warn of a mismatch.
__attribute__((noinline)) void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (recording.load() && size == sizeof(modtrust::CodeSignedPluginFactory)) held.store(p);
    return p;
}

__attribute__((noinline)) void operator delete(void* p) noexcept {
    noteFree(p);
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept { operator delete(p); }

namespace asynciocore::code_signature::test {
namespace {

TEST(HeldCodeSignedFactory, IsFreedOnceWhenTheKitFactoryDiesNotWithItsLoaders) {
    foundation::certificates::TrustStore::setDefaultAnchorFile(std::getenv("VY_TEST_CA"));
    vy::testing::TempDir dir("heldfactory");
    vy::testing::ScopedEnv marker("VY_PLUGIN_MARKER", dir / "marker");

    recording = true;
    auto factory = std::make_unique<PluginFactory>();
    recording = false;
    ASSERT_NE(held.load(), nullptr) << "no code-signed factory was allocated";
    heldFrees = 0;

    const std::u16string plugins = fl::i18n::utf8_to_ustring(std::getenv("VY_TEST_PLUGINS"));
    factory->loadPlugin(plugins + u"/signed.so", "marker", u"").reset();
    EXPECT_THROW((void)factory->loadPlugin(plugins + u"/tampered.so", "marker", u""), modtrust::ModTrustException);
    EXPECT_EQ(heldFrees.load(), 0) << "a loader freed the factory it was lent";

    factory.reset();
    EXPECT_EQ(heldFrees.load(), 1);
    held = nullptr;
}

}  // namespace
}  // namespace asynciocore::code_signature::test
