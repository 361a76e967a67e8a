// The file storage on real SQLite databases, with its copies in a TMPDIR of
// the test.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <thread>

#include <ara/per/file_storage.h>
#include <ara/per/key_value_storage.h>

#include "KvTestSupport.h"

using ara::core::InstanceSpecifier;
using ara::core::Span;
using ara::per::FileStorage;
using ara::per::PerErrc;
using ara::per::test::failsWith;
using ara::per::test::rowsOf;
namespace fs = std::filesystem;

namespace {

// Gives each test its own home and temp folder, so databases and copies of one test are not seen
// by the next. The helpers go through the public calls, while rowsOf looks at the database from
// outside the storage.
class Files : public ::testing::Test {
protected:
    ara::per::test::StorageHome home;
    const std::string spec = "App/files";
    std::string db() const { return home.db(spec); }

    // Returns a value, so it cannot use ASSERT, which needs a void function. A failed open is
    // recorded and comes back as nullptr.
    static std::shared_ptr<FileStorage> open(const std::string& specifier) {
        auto opened = ara::per::OpenFileStorage(InstanceSpecifier(specifier));
        EXPECT_TRUE(opened.HasValue());
        return opened ? opened.Value() : nullptr;
    }
    std::shared_ptr<FileStorage> open() const { return open(spec); }

    // Both steps are needed: the flush moves the bytes into the copy, the fsync moves the copy
    // into the database. The accessor is closed on return, so the name is free again for a delete.
    // An ASSERT that fails here leaves this helper but not the calling test.
    static void store(FileStorage& storage, const std::string& name, const std::string& content) {
        auto file = storage.OpenFileWriteOnly(name);
        ASSERT_TRUE(file.HasValue());
        *file.Value() << content << ara::per::flush;
        ASSERT_TRUE(file.Value()->fsync().HasValue());
    }
    // Reads in pieces of 7 bytes until one comes back short: "same bytes" arrives as 7 and 3. A
    // length that is a multiple of 7 takes one more read of 0 bytes. The accessor is left at the
    // end of the file with its flag set, so a caller that goes on with it has to call clear first.
    static std::string readAll(ara::per::ReadAccessor& accessor) {
        std::string content;
        char buffer[7];
        for (;;) {
            const auto n = static_cast<std::size_t>(std::streamoff(accessor.read(Span<char>(buffer))));
            content.append(buffer, n);
            if (n < sizeof buffer) return content;
        }
    }
    // The marker differs from the contents the tests expect, so a file that does not open fails
    // the comparison too, without a failed result being dereferenced.
    static std::string readStored(FileStorage& storage, const std::string& name) {
        auto file = storage.OpenFileReadOnly(name);
        EXPECT_TRUE(file.HasValue()) << name;
        return file ? readAll(*file.Value()) : "<not opened>";
    }
    // Every entry below TMPDIR, with its permission bits for folders.
    std::vector<std::string> tempEntries() const {
        std::vector<std::string> entries;
        // The recursive walk gives a folder before what it holds, so with a single copy folder
        // entry 0 is the folder and entry 1 the copy.
        for (const auto& e : fs::recursive_directory_iterator(home.tmp())) {
            std::string rel = fs::relative(e.path(), home.tmp()).string();
            if (e.is_directory()) {
                struct stat st {};
                ::lstat(e.path().c_str(), &st);
                // The bits are printed in decimal: mode 0700 appears as " dir 448".
                rel += " dir " + std::to_string(st.st_mode & 07777);
            }
            entries.push_back(rel);
        }
        return entries;
    }
};

}  // namespace

TEST_F(Files, AWrittenFileIsStoredByFsyncAndReadBackAfterAReopen) {
    {
        // The block ends the accessor and the storage, so the read after it has to come from the
        // database.
        auto storage = open();
        EXPECT_TRUE(failsWith(storage->OpenFileReadOnly("notes"), PerErrc::kFileNotFound));
        EXPECT_FALSE(storage->FileExists("notes").Value());
        auto file = storage->OpenFileWriteOnly("notes");
        ASSERT_TRUE(file.HasValue());
        *file.Value() << "hello" << ara::per::endl;
        // The endl has already passed the line on to the copy, yet the database must not know the
        // name before the fsync.
        EXPECT_FALSE(storage->FileExists("notes").Value()) << "stored only by fsync";
        ASSERT_TRUE(file.Value()->fsync().HasValue());
        EXPECT_TRUE(storage->FileExists("notes").Value());
        EXPECT_EQ(storage->GetAllFileNames().Value(), std::vector<std::string>{"notes"});
        // A row reads name, SQLite type, content in hex: 68656C6C6F is "hello" and 0A the line
        // feed of endl. No separate flush was called, so endl has to flush by itself.
        EXPECT_EQ(rowsOf(db(), "FILE_STORAGE"), "notes|blob|68656C6C6F0A\n");
    }
    auto reopened = open();
    EXPECT_EQ(readStored(*reopened, "notes"), "hello\n");
}

TEST_F(Files, FsyncWithoutFlushLacksTheBufferedBytes) {
    auto storage = open();
    auto file = storage->OpenFileWriteOnly("f");
    ASSERT_TRUE(file.HasValue());
    *file.Value() << "abc";
    ASSERT_TRUE(file.Value()->fsync().HasValue());
    // The three bytes are still in the accessor's buffer, so the fsync stores an empty copy, which
    // becomes NULL. After the flush the second fsync updates the same row to 616263, "abc".
    EXPECT_EQ(rowsOf(db(), "FILE_STORAGE"), "f|null|\n");
    file.Value()->flush();
    ASSERT_TRUE(file.Value()->fsync().HasValue());
    EXPECT_EQ(rowsOf(db(), "FILE_STORAGE"), "f|blob|616263\n");
}

TEST_F(Files, ReadWriteSeesTheStoredContentAndWritesItBackUnderTheSameName) {
    auto storage = open();
    store(*storage, "greeting", "hello");
    auto file = storage->OpenFileReadWrite("greeting");
    ASSERT_TRUE(file.HasValue());
    EXPECT_EQ(readAll(*file.Value()), "hello");
    // Reading to the end has set the end-of-file flag, which has to go before the accessor is used
    // for the seek and the write.
    file.Value()->clear();
    file.Value()->seek(ara::per::pos_type(0));
    const char j[] = {'J'};
    EXPECT_EQ(std::streamoff(file.Value()->write(Span<const char>(j, 1))), 1);
    file.Value()->flush();
    ASSERT_TRUE(file.Value()->fsync().HasValue());
    // One byte is replaced and the other four stay: 4A is "J", 656C6C6F is "ello". The length does
    // not change, so read-write neither truncates nor appends here.
    EXPECT_EQ(rowsOf(db(), "FILE_STORAGE"), "greeting|blob|4A656C6C6F\n");
}

TEST_F(Files, WriteOnlyOfAStoredFileStartsEmpty) {
    auto storage = open();
    store(*storage, "f", "a long old content");
    store(*storage, "f", "new");
    // If the old content were kept, writing "new" over its first three bytes would leave "newong
    // old content". The row holds just 6E6577, "new".
    EXPECT_EQ(rowsOf(db(), "FILE_STORAGE"), "f|blob|6E6577\n");
}

TEST_F(Files, TwoReadersShareOneCopyAndDeleteWaitsForBoth) {
    auto storage = open();
    store(*storage, "shared", "same bytes");
    {
        auto first = storage->OpenFileReadOnly("shared");
        auto second = storage->OpenFileReadOnly("shared");
        ASSERT_TRUE(first.HasValue() && second.HasValue());
        EXPECT_EQ(readAll(*first.Value()), "same bytes");
        EXPECT_EQ(readAll(*second.Value()), "same bytes");
        // A delete is refused as long as a reader of the file lives. Dropping the first reader
        // below must not lift that, since the second still uses the copy; it ends with the block.
        EXPECT_TRUE(failsWith(storage->DeleteFile("shared"), PerErrc::kStorageBusy));
        first.Value().reset();
        EXPECT_TRUE(failsWith(storage->DeleteFile("shared"), PerErrc::kStorageBusy));
    }
    EXPECT_TRUE(storage->DeleteFile("shared").HasValue());
    EXPECT_FALSE(storage->FileExists("shared").Value());
    EXPECT_TRUE(failsWith(storage->OpenFileReadOnly("shared"), PerErrc::kFileNotFound));
    // The first delete has removed the row, so a second one finds no such file instead of
    // succeeding quietly.
    EXPECT_TRUE(failsWith(storage->DeleteFile("shared"), PerErrc::kFileNotFound));
    EXPECT_EQ(rowsOf(db(), "FILE_STORAGE"), "");
}

TEST_F(Files, AZeroByteFileIsStoredAsNullAndReadsEndOfFileAtOnce) {
    {
        auto storage = open();
        auto file = storage->OpenFileWriteOnly("empty");
        ASSERT_TRUE(file.HasValue());
        // Nothing was written, but the fsync still has to create the row; otherwise the file would
        // not exist after a reopen.
        ASSERT_TRUE(file.Value()->fsync().HasValue());
    }
    EXPECT_EQ(rowsOf(db(), "FILE_STORAGE"), "empty|null|\n");
    auto storage = open();
    auto file = storage->OpenFileReadOnly("empty");
    ASSERT_TRUE(file.HasValue());
    // With no bytes to give, the very first get yields -1 and raises the end-of-file flag.
    EXPECT_EQ(file.Value()->get(), -1);
    EXPECT_TRUE(file.Value()->eof());
}

TEST_F(Files, GetlineAndTheStateFlags) {
    auto storage = open();
    store(*storage, "lines", "ab\ncd");
    auto file = storage->OpenFileReadOnly("lines");
    ASSERT_TRUE(file.HasValue());
    auto& in = *file.Value();
    char line[100];
    // getline returns the character that comes next, not a count: after "ab" and the line feed
    // this is 'c'. The second call finds nothing behind "cd" and returns -1.
    EXPECT_EQ(std::streamoff(in.getline(Span<char>(line), '\n')), 'c');
    EXPECT_STREQ(line, "ab");
    EXPECT_TRUE(in.good());
    EXPECT_EQ(std::streamoff(in.getline(Span<char>(line), '\n')), -1);
    EXPECT_STREQ(line, "cd");
    // The last line without a line feed: only the end-of-file flag.
    EXPECT_TRUE(in.eof());
    EXPECT_FALSE(in.good());
    // The conversion to bool and operator! are not opposites here. With only the end-of-file flag
    // set both give false: the first goes with good(), the second with fail().
    EXPECT_FALSE(static_cast<bool>(in));
    EXPECT_FALSE(in.fail());
    EXPECT_FALSE(!in);
    EXPECT_FALSE(in.bad());
    // Reading on at the end adds the fail flag; clear resets every flag.
    EXPECT_EQ(in.get(), -1);
    EXPECT_TRUE(in.fail());
    // Needed before the seeks and reads below, as the end-of-file and fail flags are both set by
    // now.
    in.clear();
    EXPECT_TRUE(in.good());
    // The content "ab\ncd" has 5 bytes, so 2 before the end is offset 3, the 'c'. The peek leaves
    // the position there and the get moves it to 4; 3 back from 4 is offset 1, the 'b'.
    in.seek(-2, ara::per::BasicOperations::SeekDirection::kEnd);
    EXPECT_EQ(std::streamoff(in.tell()), 3);
    EXPECT_EQ(in.peek(), 'c');
    EXPECT_EQ(in.get(), 'c');
    in.seek(-3, ara::per::BasicOperations::SeekDirection::kCur);
    EXPECT_EQ(in.get(), 'b');
}

TEST_F(Files, CopiesLiveInAPrivateFolderAndGoWithTheirStorage) {
    {
        auto storage = open();
        store(*storage, "a", "1");
        // Keeps a copy in use while the folder is listed, so that both the folder and the copy
        // must show up.
        auto reader = storage->OpenFileReadOnly("a");
        ASSERT_TRUE(reader.HasValue());
        const auto entries = tempEntries();
        ASSERT_EQ(entries.size(), 2u) << ::testing::PrintToString(entries);
        // Entry 0 is a folder name of 14 characters, "ara-per-" and 6 more, followed by the 8
        // characters " dir 448". Cutting at 14 therefore gives the bare folder name, and the copy
        // lies in it under the name of the stored file.
        EXPECT_EQ(entries[0].substr(0, 8), "ara-per-");
        EXPECT_EQ(entries[0].substr(entries[0].size() - 8), " dir 448") << "mode 0700";
        EXPECT_EQ(entries[1], entries[0].substr(0, 14) + "/a");
    }
    EXPECT_TRUE(tempEntries().empty()) << ::testing::PrintToString(tempEntries());
}

// Someone who could plant a link among the copies still gets nothing written
// through it: a copy is only ever created new, and opened without following.
TEST_F(Files, ALinkPlantedWhereACopyWillBeIsNeverFollowed) {
    auto storage = open();
    store(*storage, "stored", "secret content");
    // The storage is still open, so its copy folder exists. The list is taken before "outside" is
    // written, since that file would also appear in the temp folder and could come first.
    const auto entries = tempEntries();
    ASSERT_FALSE(entries.empty());
    const std::string folder = home.tmp() + "/" + entries[0].substr(0, 14);
    const std::string outside = home.tmp() + "/outside";
    vy::testing::writeFile(outside, "untouched");
    // A copy carries the name of its stored file, so this link sits exactly where the copy of
    // "planted" would be created.
    fs::create_symlink(outside, folder + "/planted");
    EXPECT_TRUE(failsWith(storage->OpenFileWriteOnly("planted"), PerErrc::kStorageFailure));
    EXPECT_EQ(vy::testing::readFile(outside), "untouched");
}

TEST_F(Files, AnotherStorageWithAFileOfTheSameNameNeverSeesThisCopy) {
    auto a = open("App/a");
    auto b = open("App/b");
    store(*a, "cfg", "of a");
    store(*b, "cfg", "of b");
    auto writer = a->OpenFileReadWrite("cfg");
    ASSERT_TRUE(writer.HasValue());
    *writer.Value() << "changed" << ara::per::flush;
    // Storage a has changed its copy of "cfg" and flushed it. If the two storages shared a copy
    // folder, b would now read "changed". The row of b must stay too: 6F662062 is "of b".
    EXPECT_EQ(readStored(*b, "cfg"), "of b");
    EXPECT_EQ(rowsOf(home.db("App/b"), "FILE_STORAGE"), "cfg|blob|6F662062\n");
}

TEST_F(Files, NamesThatAreNoSinglePathComponentAreNotFound) {
    auto storage = open();
    // The last name is built with its length, because a literal alone would end at the NUL and be
    // the valid name "a".
    for (const std::string& name : {std::string(), std::string("."), std::string(".."), std::string("a/b"),
                                    std::string("../escape"), std::string("/abs"), std::string("a\0b", 3)}) {
        SCOPED_TRACE(::testing::PrintToString(name));
        EXPECT_TRUE(failsWith(storage->OpenFileReadOnly(name), PerErrc::kFileNotFound));
        EXPECT_TRUE(failsWith(storage->OpenFileWriteOnly(name), PerErrc::kFileNotFound));
        EXPECT_TRUE(failsWith(storage->OpenFileReadWrite(name), PerErrc::kFileNotFound));
    }
    // The refusal has to come before any folder or copy is made. Taken from a copy folder,
    // "../escape" would land in the temp folder, which this check covers; taken from the temp
    // folder it would land beside it, which the next one covers.
    EXPECT_TRUE(tempEntries().empty()) << ::testing::PrintToString(tempEntries());
    EXPECT_FALSE(fs::exists(home.tmp() + "/../escape"));
}

TEST_F(Files, OneStoragePerSpecifierWhileOpenAndANewOneOnceClosed) {
    auto first = open();
    auto second = open();
    // Compares the pointers: a second open of a live specifier gives the same object, not a second
    // one on the same database.
    EXPECT_EQ(first, second);
    store(*first, "kept", "1");
    // Both references have to go, since one alone would keep the storage open and the next open
    // would just return it.
    first.reset();
    second.reset();
    auto again = open();
    ASSERT_NE(again, nullptr);
    // The content is checked and not the address, because a new object may be placed where the old
    // one was.
    EXPECT_EQ(readStored(*again, "kept"), "1");
}

TEST_F(Files, AStorageMadeDirectlyIsNeverOpened) {
    // The constructor alone does not open a database; OpenFileStorage does that. So the calls
    // below must report kStorageFailure, not kFileNotFound, and none of them may create the
    // database file.
    FileStorage storage{InstanceSpecifier(spec)};
    EXPECT_TRUE(failsWith(storage.FileExists("f"), PerErrc::kStorageFailure));
    EXPECT_TRUE(failsWith(storage.GetAllFileNames(), PerErrc::kStorageFailure));
    EXPECT_TRUE(failsWith(storage.OpenFileReadOnly("f"), PerErrc::kStorageFailure));
    EXPECT_TRUE(failsWith(storage.OpenFileWriteOnly("f"), PerErrc::kStorageFailure));
    EXPECT_TRUE(failsWith(storage.DeleteFile("f"), PerErrc::kStorageFailure));
    EXPECT_FALSE(fs::exists(db()));
}

TEST_F(Files, ADatabasePathThatIsNoDatabaseOrNoPathGivesStorageFailure) {
    fs::create_directories(fs::path(db()).parent_path());
    const std::string junk = "plain text, not a database; long enough for a header.\n";
    vy::testing::writeFile(db(), junk);
    EXPECT_TRUE(failsWith(ara::per::OpenFileStorage(InstanceSpecifier(spec)), PerErrc::kStorageFailure));
    // The refused open must not turn the foreign file into a database or empty it.
    EXPECT_EQ(vy::testing::readFile(db()), junk);
    for (const char* refused : {"", "/", "../files", "App/../../files"}) {
        SCOPED_TRACE(refused);
        EXPECT_TRUE(failsWith(ara::per::OpenFileStorage(InstanceSpecifier(refused)), PerErrc::kStorageFailure));
    }
    // Both specifiers with ".." would resolve to this path: "../files" climbs from .local/ara/per
    // to .local/ara, and "App/../../files" enters App first and ends at the same place.
    EXPECT_FALSE(fs::exists(home.home() + "/.local/ara/files.db"));
}

TEST_F(Files, KeyValueAndFileStorageShareOneDatabase) {
    auto files = open();
    store(*files, "f", "x");
    ara::per::PerStorage keys{InstanceSpecifier(spec)};
    ASSERT_TRUE(keys.Initialize().HasValue());
    // The schema is compared as text, spacing included, because SQLite keeps the CREATE statement
    // as it was written. The tables appear in the order in which the two storages were opened, and
    // the file storage is still open when the second one is made.
    EXPECT_EQ(ara::per::test::sqlite3Out(db(), ".schema"),
              "CREATE TABLE FILE_STORAGE(NAME  TEXT    PRIMARY KEY  NOT NULL,FILECONTENTS      BLOB );\n"
              "CREATE TABLE DEFAULTKEYVALUETABLE(KEY  TEXT    PRIMARY KEY  NOT NULL,VALUE      BLOB );\n");
}

// The storage is made and opened while the registry is locked: no opener
// sees a storage that another thread is still constructing.
TEST_F(Files, ThreadsOpeningOneSpecifierAtOnceShareOneOpenStorage) {
    constexpr int kThreads = 4;
    for (int round = 0; round < 20; ++round) {
        // Lives for one round, so the last references go at its end and the next round again
        // starts with a closed storage.
        std::vector<std::shared_ptr<FileStorage>> opened(kThreads);
        std::vector<std::thread> threads;
        // The index is captured by value, as the loop goes on while the thread starts. Each thread
        // writes its own element, so the vector needs no lock.
        for (int t = 0; t < kThreads; ++t) threads.emplace_back([&, t] { opened[t] = open(spec); });
        for (auto& thread : threads) thread.join();
        for (const auto& storage : opened) {
            ASSERT_NE(storage, nullptr);
            EXPECT_EQ(storage, opened.front());
        }
        // Equal pointers do not yet show an opened storage. One that was not opened would answer
        // with kStorageFailure, while an open one gives a value even for an unknown name.
        EXPECT_TRUE(opened.front()->FileExists("none").HasValue());
    }
}
