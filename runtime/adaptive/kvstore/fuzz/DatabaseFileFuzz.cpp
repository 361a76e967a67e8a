// Opens arbitrary bytes as the database of a key-value and a file storage:
// whatever the file holds, the storages report errors and never crash.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <ara/per/file_storage.h>
#include <ara/per/key_value_storage.h>

namespace {

// A HOME and TMPDIR of the run, made once.
std::string fuzzHome() {
    // The lambda runs on the first call and its result is kept, so later inputs reuse one folder
    // and the environment is changed once.
    static const std::string home = [] {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/perfuzz-XXXXXX";
        // mkdtemp replaces the six X in place and needs a writable text that ends in a zero, hence
        // the copy.
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!mkdtemp(buf.data())) std::abort();
        std::string dir = buf.data();
        // getDataBasePath reads HOME, so this must happen before a storage is made.
        setenv("HOME", dir.c_str(), 1);
        setenv("TMPDIR", dir.c_str(), 1);
        std::filesystem::create_directories(dir + "/.local/ara/per");
        return dir;
    }();
    return home;
}

void readKeyValues() {
    ara::per::PerStorage storage{ara::core::InstanceSpecifier("fuzz")};
    if (!storage.Initialize()) return;
    const auto keys = storage.GetAllKeys();
    if (!keys) return;
    std::string value;
    for (const auto& key : keys.Value()) (void)storage.GetValue(key, value);
    (void)storage.SetValue("added", "x");
    (void)storage.SyncToStorage();
}

void readFiles() {
    auto opened = ara::per::OpenFileStorage(ara::core::InstanceSpecifier("fuzz"));
    if (!opened) return;
    const auto names = opened.Value()->GetAllFileNames();
    if (!names) return;
    char buffer[256];
    std::size_t count = 0;
    for (const auto& name : names.Value()) {
        if (++count > 8) break;
        auto file = opened.Value()->OpenFileReadOnly(name);
        if (!file) continue;
        // A full buffer means there may be more: 600 bytes come as 256, 256 and 88, and the short
        // read ends the loop.
        while (file.Value()->read(ara::core::Span<char>(buffer)) == std::streamoff(sizeof buffer)) {
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string db = fuzzHome() + "/.local/ara/per/fuzz.db";
    {
        // The block closes the stream, so the bytes have left its buffer before a storage opens
        // the file; trunc drops the previous input.
        std::ofstream out(db, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    }
    readKeyValues();
    readFiles();
    return 0;
}
