#pragma once
// Collects what the code under test writes to std::cerr during a scope.

#include <iostream>
#include <sstream>
#include <string>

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

}  // namespace vy::soa::manifest_utils::test
