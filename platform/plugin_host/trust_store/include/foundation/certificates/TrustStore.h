#pragma once
// The code-signing trust anchors: CA certificates read from one PEM file.
//
//   foundation::certificates::TrustStore store;   // the default anchor file
//   X509_STORE* anchors = store.nativeHandle();   // borrowed, lives with store
//
// The default file is the build setting VY_CODESIGN_ANCHORS; a process may
// point every later default store at another file (tests use their own CA).
// A file that is missing or holds no certificate gives an empty store, which
// trusts nothing.

#include <cstddef>
#include <string>

struct x509_store_st;

namespace foundation::certificates {

class TrustStore {
public:
    TrustStore();
    explicit TrustStore(const std::string& pemFile);
    ~TrustStore();
    TrustStore(const TrustStore&) = delete;
    TrustStore& operator=(const TrustStore&) = delete;

    // Number of anchors read.
    std::size_t size() const { return count_; }
    x509_store_st* nativeHandle() const { return store_; }

    // The anchor file of default-constructed stores from now on.
    static void setDefaultAnchorFile(const std::string& pemFile);
    static std::string defaultAnchorFile();

private:
    x509_store_st* store_ = nullptr;
    std::size_t count_ = 0;
};

}  // namespace foundation::certificates
