// The record's code-file scan of an add-on folder of 100 000 entries, next
// to Boost.Filesystem's own recursive walk with the same suffix test, which
// is the floor: the scan adds only the JSON entries it builds.
//
//   build/addons/registry/addin_catalog_code_files_bench
//
// The tree (1 000 folders of 99 files, one in three a code file) is made
// once below $TMPDIR and removed at exit.

#include <benchmark/benchmark.h>

#include <boost/filesystem.hpp>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "addons/AddOnManagementMetadata.h"
#include "fl/i18n/utf.h"

namespace {

namespace bfs = boost::filesystem;

class Tree {
public:
    Tree() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/codefiles-bench-XXXXXX";
        if (!::mkdtemp(tmpl.data())) std::abort();
        root_ = tmpl;
        const char* suffixes[] = {".m", ".txt", ".png"};
        for (int d = 0; d < 1000; ++d) {
            const std::string dir = root_ + "/pkg" + std::to_string(d % 10) + "/sub" + std::to_string(d);
            bfs::create_directories(dir);
            for (int f = 0; f < 99; ++f) {
                const std::string file = dir + "/file" + std::to_string(f) + suffixes[f % 3];
                const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
                if (fd < 0) std::abort();
                ::close(fd);
            }
        }
    }
    ~Tree() { bfs::remove_all(root_); }
    const std::string& root() const { return root_; }

private:
    std::string root_;
};

const Tree& tree() {
    static Tree t;
    return t;
}

const char* const kSuffixes[] = {".tvx", ".tvapp", ".m", ".tvd", ".zov", ".wmd", ".wmx"};

bool isCodeFile(const std::string& name) {
    for (const char* s : kSuffixes) {
        const std::size_t n = std::char_traits<char>::length(s);
        if (name.size() >= n && name.compare(name.size() - n, n, s) == 0) return true;
    }
    return false;
}

void BM_BoostRecursiveWalk(benchmark::State& state) {
    const std::string root = tree().root();
    std::size_t found = 0;
    for (auto _ : state) {
        std::vector<std::string> paths;
        for (bfs::recursive_directory_iterator it(root), end; it != end; ++it)
            if (isCodeFile(it->path().filename().string())) paths.push_back(it->path().string());
        found = paths.size();
        benchmark::DoNotOptimize(paths.data());
    }
    state.counters["codeFiles"] = static_cast<double>(found);
}
BENCHMARK(BM_BoostRecursiveWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SetCodeFiles(benchmark::State& state) {
    const fl::filesystem::upath root(fl::i18n::utf8_to_ustring(tree().root()));
    for (auto _ : state) {
        addons::AddOnManagementMetadata record;
        record.setCodeFiles(root);
        benchmark::DoNotOptimize(&record);
    }
    addons::AddOnManagementMetadata record;
    state.counters["codeFiles"] = static_cast<double>(record.setCodeFiles(root).getCodeFiles().size());
}
BENCHMARK(BM_SetCodeFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
