/*
 * Runs the storage system against real files in a temporary directory, comparing size, type and
 * modification time, and checks that failures arrive as StorageException.
 */
#include "Corvantis/TrelvoStorageSystem.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fl/i18n/utf.h"
#include "foundation/storage/vfs/IRI.h"
#include "vy/testing/TempDir.h"

using foundation::storage::provider::StorageException;

namespace {

std::string iriOf(const std::string& path) {
    return foundation::storage::vfs::toAbsoluteIRI(fl::i18n::utf8_to_ustring(path), "file");
}

TEST(TrelvoStorageSystem, LastModifiedIsTheFilesModificationTimeToTheMicrosecond) {
    vy::testing::TempDir dir("storage");
    // The spaces and the apostrophe make the name go through the IRI conversion and back before
    // stat sees it.
    const std::string file = dir / "it's a file.txt";
    vy::testing::writeFile(file, "abc");
    // UTIME_OMIT leaves the access time alone. The modification time is -2 s plus 500123999 ns, so
    // the expected value is -2000000 + 500123 = -1499877 microseconds.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {-2, 500'123'999}};  // 1969-12-31 23:59:58.500123999
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    auto attrs = Corvantis::TrelvoStorageSystem::GetStorageSystemReference()->getFileAttributes(iriOf(file));
    const auto epoch = boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1));
    EXPECT_EQ((attrs.getLastModified() - epoch).total_microseconds(), -1'499'877);
    EXPECT_EQ(attrs.getSize(), 3u);
    EXPECT_FALSE(attrs.isDirectory());
}

TEST(TrelvoStorageSystem, MissingFileAndOtherSchemesAreStorageErrors) {
    vy::testing::TempDir dir("storage");
    auto storage = Corvantis::TrelvoStorageSystem::GetStorageSystemReference();
    EXPECT_THROW((void)storage->getFileAttributes(iriOf(dir / "absent")), StorageException);
    EXPECT_THROW((void)storage->getFileAttributes("http://127.0.0.1/a"), StorageException);
    // zz are not hexadecimal digits, so the escape cannot be decoded; the caller must still see a
    // StorageException.
    EXPECT_THROW((void)storage->getFileAttributes("file:///a%zz"), StorageException);
}

}  // namespace
