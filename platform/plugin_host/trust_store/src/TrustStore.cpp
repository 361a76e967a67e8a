/*
 * Fills an OpenSSL store from a PEM file when constructed and frees it when destroyed. The default
 * path is shared by the process and guarded by a mutex; changing it leaves existing stores as they
 * are.
 */
#include "foundation/certificates/TrustStore.h"

#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <memory>
#include <mutex>

namespace foundation::certificates {
namespace {

struct DefaultFile {
    std::mutex mutex;
    std::string path = VY_CODESIGN_ANCHORS;
};

// Created on first use, so stores built during static initialization find it ready.
DefaultFile& defaultFile() {
    static DefaultFile file;
    return file;
}

}  // namespace

TrustStore::TrustStore() : TrustStore(defaultAnchorFile()) {}

TrustStore::TrustStore(const std::string& pemFile) : store_(X509_STORE_new()) {
    std::unique_ptr<BIO, decltype(&BIO_free)> in(BIO_new_file(pemFile.c_str(), "r"), &BIO_free);
    if (!in) return;
    while (X509* cert = PEM_read_bio_X509(in.get(), nullptr, nullptr, nullptr)) {
        if (X509_STORE_add_cert(store_, cert) == 1) ++count_;
        // The store holds its own reference, so ours is released either way.
        X509_free(cert);
    }
}

TrustStore::~TrustStore() { X509_STORE_free(store_); }

void TrustStore::setDefaultAnchorFile(const std::string& pemFile) {
    std::lock_guard<std::mutex> lock(defaultFile().mutex);
    defaultFile().path = pemFile;
}

std::string TrustStore::defaultAnchorFile() {
    // The path is copied out before the lock is released.
    std::lock_guard<std::mutex> lock(defaultFile().mutex);
    return defaultFile().path;
}

}  // namespace foundation::certificates
