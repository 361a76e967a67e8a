#pragma once
// Support of libFuzzer harnesses whose parser takes a path: each input is
// written to a file in a folder of this process, removed when it ends.
//
//   extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
//       Parse(vy::testing::writeFuzzInput("config.json", data, size));
//       return 0;
//   }

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace vy::testing {

namespace fuzz_detail {

class InputFolder {
public:
    InputFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/vyfuzz-XXXXXX";
        if (!::mkdtemp(tmpl.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        path_ = tmpl;
    }
    ~InputFolder() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    InputFolder(const InputFolder&) = delete;
    InputFolder& operator=(const InputFolder&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace fuzz_detail

// The folder of this process's inputs (made on the first call).
inline const std::string& fuzzInputFolder() {
    static const fuzz_detail::InputFolder folder;
    return folder.path();
}

// Writes the bytes to <folder>/<name> and returns that path. Aborts when the
// file cannot be written: a full disk must not pass for a parser's fault.
inline std::string writeFuzzInput(const std::string& name, const std::uint8_t* data, std::size_t size) {
    const std::string path = fuzzInputFolder() + "/" + name;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0;
    for (std::size_t done = 0; ok && done < size;) {
        const ssize_t n = ::write(fd, data + done, size - done);
        ok = n > 0;
        if (ok) done += static_cast<std::size_t>(n);
    }
    if (fd >= 0 && ::close(fd) != 0) ok = false;
    if (!ok) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

}  // namespace vy::testing
