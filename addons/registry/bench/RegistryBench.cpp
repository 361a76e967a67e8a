// The registry's list of 500 registered add-ons next to its floor (one
// framework query and 500 record constructions), and enable / disable with
// the framework calls each makes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "addons/AddOnsRegistry.h"
#include "addons/Registry.h"
#include "epfwk/ExtensionPointsFramework.h"
#include "fl/i18n/utf.h"
#include "foundation/cppmicroservices/FrameworkGlue.h"
#include "foundation/log/DiagnosticLogger.h"
#include "foundation/usm/scoped_singletons.h"

namespace {

// Measures listing add-ons and switching one of them off and on, against one in-process framework
// filled with this many records. The first benchmark to run builds that shared world and later
// ones reuse it, so registration is paid once, outside the timed loops. One listing goes through
// the registry's facade; the other asks the framework directly and builds the records itself, as a
// baseline for the first.
constexpr int kAddOns = 500;

fl::filesystem::upath folderOf(int i) {
    return fl::filesystem::upath(fl::i18n::utf8_to_ustring("/addons/a" + std::to_string(i)));
}

struct World {
    World() {
        foundation::cppmicroservices::detail::setLogSink([](const std::string&) {});
        // No engine runs here: its notice on every list is not measured.
        foundation::log::setLevelMask("addons::AddOnsRegistry", 0);
        // The order matters: the bundle context is taken from the started framework, and the
        // service is published through it before the registry is first asked for below.
        foundation::cppmicroservices::startFramework();
        framework = epfwk::makeExtensionPointsFramework();
        registration = epfwk::publishExtensionPointsFramework(
            foundation::cppmicroservices::getFramework().GetBundleContext(), framework);
        for (int i = 0; i < kAddOns; ++i) {
            addons::AddOnManagementMetadata record(folderOf(i), "a" + std::to_string(i), "1.0");
            record.setName("Add-on " + std::to_string(i)).setAddOnType("addon").setEnableDisableSupported(true);
            record.setInstalledDate(1700000000000 + i);
            // Every tenth add-on includes the two after it.
            if (i % 10 == 0 && i + 2 < kAddOns)
                record.addIncludedApp("x", "a" + std::to_string(i + 1))
                    .addIncludedApp("y", "a" + std::to_string(i + 2));
            framework->addResourceMetadata(folderOf(i), record.toJson(), regfwkdatastructures::Enabled);
        }
        // The result is dropped; calling it here, with the add-ons in place, keeps whatever the
        // first call costs out of the timings.
        addons::Registry::getInstance();
    }
    ~World() {
        // Withdraws the service while the framework still runs. The members are destroyed after
        // this body in reverse order, so context, declared first, goes last.
        registration.Unregister();
        foundation::cppmicroservices::stopFramework();
    }
    foundation::usm::ProcessContext context;
    std::shared_ptr<epfwk::LocalExtensionPointsFramework> framework;
    cppmicroservices::ServiceRegistration<epfwk::ExtensionPointsFramework> registration;
};

World& world() {
    static World w;
    return w;
}

void BM_AllRecordsThroughTheFacade(benchmark::State& state) {
    world();
    for (auto _ : state) benchmark::DoNotOptimize(addons::AddOnsRegistry::getAllAddOnManagementMetadata());
    state.SetItemsProcessed(state.iterations() * kAddOns);
}
BENCHMARK(BM_AllRecordsThroughTheFacade)->Unit(benchmark::kMillisecond);

void BM_FloorOneQueryAndTheRecords(benchmark::State& state) {
    auto& w = world();
    for (auto _ : state) {
        auto resources = w.framework->getResourcesInformation(
            std::vector<regfwkdatastructures::ResourceSpecification>{{"addons_core", 1}});
        std::vector<addons::AddOnManagementMetadata> records;
        records.reserve(resources.size());
        // Builds the record from the first metadata entry, so this relies on each resource found
        // carrying at least one.
        for (const auto& r : resources) records.emplace_back(r.metadata.front().value.getObject());
        benchmark::DoNotOptimize(records);
    }
    state.SetItemsProcessed(state.iterations() * kAddOns);
}
BENCHMARK(BM_FloorOneQueryAndTheRecords)->Unit(benchmark::kMillisecond);

void BM_DisableThenEnableWithIncludedApps(benchmark::State& state) {
    auto& w = world();
    std::size_t calls = 0;
    for (auto _ : state) {
        // Empties the call log so that the size read below covers just this pair of operations and
        // earlier ones are not summed again.
        w.framework->clearCalls();
        addons::AddOnsRegistry::disable(u"a10", u"1.0");
        addons::AddOnsRegistry::enable(u"a10", u"1.0");
        calls += w.framework->calls().size();
    }
    // An iteration makes two operations, hence the half, and kAvgIterations divides by the
    // iterations: 600 calls over 100 iterations would show 3.
    state.counters["framework calls per operation"] =
        benchmark::Counter(static_cast<double>(calls) / 2, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_DisableThenEnableWithIncludedApps)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
