#pragma once
// Collects what a manifest reader writes to std::cerr.

#include <iostream>
#include <sstream>
#include <string>

#include "vy/soa/manifest_utils/Manifest.h"

namespace vy::soa::manifest_utils::test {

class CerrCapture {
public:
    CerrCapture() : old_(std::cerr.rdbuf(buffer_.rdbuf())) {}
    ~CerrCapture() { std::cerr.rdbuf(old_); }
    CerrCapture(const CerrCapture&) = delete;
    CerrCapture& operator=(const CerrCapture&) = delete;
    std::string text() const { return buffer_.str(); }

private:
    std::ostringstream buffer_;
    std::streambuf* old_;
};

// Loads path into manifest and returns what it printed, with the path
// replaced by PATH (paths differ per run).
inline std::string LoadCapturingErrors(Manifest& manifest, const std::string& path) {
    CerrCapture capture;
    manifest.LoadManifest(path);
    std::string err = capture.text();
    for (auto pos = err.find(path); pos != std::string::npos; pos = err.find(path)) {
        err.replace(pos, path.size(), "PATH");
    }
    return err;
}

}  // namespace vy::soa::manifest_utils::test
