// Runs the store tool on arbitrary bytes as the persistency manifest: it ends
// with a status and writes only what the manifest lists, never crashes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "StoreTool.h"

namespace {

// A HOME of the run, made once; the databases of every input pile up there.
const std::string& fuzzHome() {
    static const std::string home = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/toolfuzz-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) std::abort();
        setenv("HOME", buf.data(), 1);
        return std::string(buf.data());
    }();
    return home;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string manifest = fuzzHome() + "/per.json";
    {
        std::ofstream out(manifest, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    std::ostringstream err;
    const int status = storetool::run({manifest}, err);
    if (status != 0 && status != 255) std::abort();
    return 0;
}
