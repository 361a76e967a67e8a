// One element of a 10 MiB metadata file through MetadataFileUtils, next to
// libxml2's own xmlReadFile of the same file (the floor).
//
//   addin_web_metadata_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "addons/registry/MetadataFileUtils.h"
#include "fl/i18n/utf.h"

namespace {

// 10 MiB of other root children, with "name" as the first child or (the
// walk's worst case) as the last.
std::string writeFile(bool nameFirst) {
    const char* tmp = std::getenv("TMPDIR");
    std::string p = std::string(tmp && *tmp ? tmp : "/tmp") + "/metadata-bench-" + std::to_string(getpid()) +
                    (nameFirst ? "-first" : "-last") + ".xml";
    const std::string name = "  <name>Signal Tools</name>\n";
    std::string body = "<?xml version=\"1.0\"?>\n<addOn>\n";
    if (nameFirst) body += name;
    const std::string filler = "  <previewImageUrl>https://127.0.0.1/images/preview-0123456789.png</previewImageUrl>\n";
    while (body.size() < 10 * 1024 * 1024) body += filler;
    if (!nameFirst) body += name;
    body += "</addOn>\n";
    FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + p);
    std::fwrite(body.data(), 1, body.size(), f);
    std::fclose(f);
    return p;
}

const std::string& bigFile(bool nameFirst) {
    static const std::string first = writeFile(true);
    static const std::string last = writeFile(false);
    static const bool cleaned = [] {
        std::atexit([] {
            std::remove(bigFile(true).c_str());
            std::remove(bigFile(false).c_str());
        });
        return true;
    }();
    (void)cleaned;
    return nameFirst ? first : last;
}

void BM_MetadataFileUtilsGetName(benchmark::State& state) {
    const fl::filesystem::upath file(fl::i18n::utf8_to_ustring(bigFile(state.range(0) == 0)));
    for (auto _ : state) benchmark::DoNotOptimize(addons::registry::MetadataFileUtils::getName(file));
    state.SetBytesProcessed(state.iterations() * 10 * 1024 * 1024);
}

void BM_XmlReadFileFloor(benchmark::State& state) {
    const std::string& file = bigFile(true);
    for (auto _ : state) {
        xmlDoc* doc = xmlReadFile(file.c_str(), nullptr, XML_PARSE_NONET);
        benchmark::DoNotOptimize(doc);
        xmlFreeDoc(doc);
    }
    state.SetBytesProcessed(state.iterations() * 10 * 1024 * 1024);
}

// Argument 0: "name" is the first child; 1: it is the last.
BENCHMARK(BM_MetadataFileUtilsGetName)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_XmlReadFileFloor)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
