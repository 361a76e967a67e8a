#include "opc/zippackage/ZipPhysicalPackage.h"

#include <stdexcept>
#include <string>

#include <zip.h>

#include "fl/i18n/utf.h"

namespace opc::zippackage {
namespace {

struct ArchiveClose {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct FileClose {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

}  // namespace

struct ZipPhysicalPackage::Impl {
    std::string path;
    bool writable = false;
    std::unique_ptr<zip_t, ArchiveClose> archive;

    [[noreturn]] void fail(const std::string& what) const { throw std::runtime_error(path + ": " + what); }
};

ZipPhysicalPackage::ZipPhysicalPackage(const fl::ustring& path, bool writable) : impl_(std::make_unique<Impl>()) {
    impl_->path = fl::i18n::ustring_to_utf8(path);
    impl_->writable = writable;
}

ZipPhysicalPackage::~ZipPhysicalPackage() = default;

void ZipPhysicalPackage::open() {
    if (impl_->writable) impl_->fail("zip packages are opened for reading only");
    int error = 0;
    zip_t* z = zip_open(impl_->path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &error);
    if (!z) {
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        std::string text = zip_error_strerror(&e);
        zip_error_fini(&e);
        impl_->fail(text);
    }
    impl_->archive.reset(z);
}

std::vector<std::string> ZipPhysicalPackage::partNames() const {
    if (!impl_->archive) impl_->fail("zip package is not open");
    zip_int64_t n = zip_get_num_entries(impl_->archive.get(), 0);
    std::vector<std::string> names;
    for (zip_int64_t i = 0; i < n; ++i) {
        // Raw bytes: the same name unzip writes to disk, without re-encoding.
        const char* name = zip_get_name(impl_->archive.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
        if (!name) impl_->fail(zip_strerror(impl_->archive.get()));
        names.emplace_back(name);
    }
    return names;
}

void ZipPhysicalPackage::readPart(std::size_t index, const Sink& sink) const {
    if (!impl_->archive) impl_->fail("zip package is not open");
    zip_t* z = impl_->archive.get();
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(z, index, 0, &st) != 0) impl_->fail(zip_strerror(z));
    std::unique_ptr<zip_file_t, FileClose> file(zip_fopen_index(z, index, 0));
    if (!file) impl_->fail(zip_strerror(z));
    unsigned char buffer[64 * 1024];
    zip_uint64_t total = 0;
    for (;;) {
        zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
        if (got < 0) impl_->fail(std::string(st.name ? st.name : "member") + ": " + zip_file_strerror(file.get()));
        if (got == 0) break;
        total += static_cast<zip_uint64_t>(got);
        if ((st.valid & ZIP_STAT_SIZE) && total > st.size) impl_->fail("member longer than its recorded size");
        sink(buffer, static_cast<std::size_t>(got));
    }
    if ((st.valid & ZIP_STAT_SIZE) && total != st.size) impl_->fail("member shorter than its recorded size");
}

}  // namespace opc::zippackage
