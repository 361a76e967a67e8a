/*
 * Reads a zip file through libzip as the container of a package. open() lets libzip check the
 * headers, then checkMembers() goes over types and sizes before any member is inflated.
 * partNames() and readPart() use the same member index, which is what lets a caller pair a name
 * with its bytes. Both throw while no archive is held, whereas isStored() then returns false.
 */
#include "opc/zippackage/ZipPhysicalPackage.h"

#include <sys/stat.h>

#include <stdexcept>
#include <string>

#include <zip.h>

#include "fl/i18n/utf.h"

namespace opc::zippackage {
namespace {

struct ArchiveClose {
    // zip_discard closes without writing anything back, which suits an archive opened only for
    // reading.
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
    void checkMembers() const;
};

// Only plain files and folders: zip keeps a Unix file type in the upper half
// of the external attributes, and whatever unpacks a link or a device there
// makes something no signature over the bytes speaks of.
void ZipPhysicalPackage::Impl::checkMembers() const {
    zip_t* z = archive.get();
    const zip_int64_t n = zip_get_num_entries(z, 0);
    std::uint64_t total = 0;
    for (zip_int64_t i = 0; i < n; ++i) {
        const auto index = static_cast<zip_uint64_t>(i);
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(z, index, ZIP_FL_ENC_RAW, &st) != 0) fail(zip_strerror(z));
        // A member without a name is reported by its position, such as "#3" for the fourth.
        const std::string name = (st.valid & ZIP_STAT_NAME) && st.name ? st.name : "#" + std::to_string(i);
        zip_uint8_t system = 0;
        zip_uint32_t attributes = 0;
        if (zip_file_get_external_attributes(z, index, 0, &system, &attributes) != 0) fail(zip_strerror(z));
        // The mask drops the permission bits: mode 0120777 leaves 0120000, a symbolic link. Zero
        // means that no type was recorded, and it passes.
        const unsigned type = (attributes >> 16) & S_IFMT;
        if (type != 0 && type != S_IFREG && type != S_IFDIR) {
            fail("member " + name + " is " + (type == S_IFLNK ? "a symbolic link" : "no plain file or folder"));
        }
        if (!(st.valid & ZIP_STAT_SIZE) || !(st.valid & ZIP_STAT_COMP_SIZE)) fail("member " + name + " has no size");
        // Written as a subtraction because total + st.size could wrap around for a huge claimed
        // size, while total never exceeds the bound here. With 500 MiB counted, a member of 12 MiB
        // passes and one of 13 MiB is refused.
        if (st.size > kMaxUnpackedSize - total)
            fail("members inflate to more than " + std::to_string(kMaxUnpackedSize) + " bytes");
        total += st.size;
        // Dividing avoids the overflow that comp_size * kMaxRatio could have. A member of 64 MiB
        // gives 262144, so 8192 compressed bytes are too few for it.
        if (st.size > kRatioFloor && st.size / kMaxRatio > st.comp_size)
            fail("member " + name + " inflates to more than " + std::to_string(kMaxRatio) + " times its size");
    }
}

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
        // zip_open leaves only a code on failure; the zip_error_t turns it into text, which is
        // copied before the error is released and fail() throws.
        zip_error_t e;
        zip_error_init_with_code(&e, error);
        std::string text = zip_error_strerror(&e);
        zip_error_fini(&e);
        impl_->fail(text);
    }
    impl_->archive.reset(z);
    try {
        impl_->checkMembers();
    } catch (...) {
        // Drops the refused archive, so that partNames() and readPart() throw instead of working
        // on members that did not pass.
        impl_->archive.reset();
        throw;
    }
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
        // Damaged data, a CRC-32 mismatch included, shows up as a negative count. Earlier pieces
        // have already gone to the sink by then, so a caller must discard what it collected when
        // this throws.
        if (got < 0) impl_->fail(std::string(st.name ? st.name : "member") + ": " + zip_file_strerror(file.get()));
        if (got == 0) break;
        total += static_cast<zip_uint64_t>(got);
        // Comes before the sink call, so the sink never gets more bytes than the recorded size.
        if ((st.valid & ZIP_STAT_SIZE) && total > st.size) impl_->fail("member longer than its recorded size");
        sink(buffer, static_cast<std::size_t>(got));
    }
    if ((st.valid & ZIP_STAT_SIZE) && total != st.size) impl_->fail("member shorter than its recorded size");
}

bool ZipPhysicalPackage::isStored(std::size_t index) const {
    if (!impl_->archive) return false;
    zip_stat_t st;
    zip_stat_init(&st);
    return zip_stat_index(impl_->archive.get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_COMP_METHOD) &&
           st.comp_method == ZIP_CM_STORE;
}

}  // namespace opc::zippackage
