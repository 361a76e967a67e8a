// Streams and shared streams on real files.
#include <gtest/gtest.h>

#include <boost/uuid/random_generator.hpp>
#include <filesystem>

#include "EngineFixture.h"

namespace agent::persistentstorage::test {
namespace {

namespace stdfs = std::filesystem;
// Binary keeps the bytes as they are. The tests add app or trunc to these two where they need
// them.
constexpr auto kIn = std::ios::in | std::ios::binary;
constexpr auto kOut = std::ios::out | std::ios::binary;

class Streams : public EngineTest {};

// A path ending in a slash names a folder and yields no stream, whatever the mode. The modes
// differ in the side effect: with out, the missing folders are created, here both new and deeper,
// although the call still returns false.
TEST_F(Streams, AFolderPathCreatesTheFolderOnlyWithOut) {
    // Starts with a random value so that the nil check proves that openStream cleared it.
    boost::uuids::uuid id = boost::uuids::random_generator()();
    EXPECT_FALSE(engine->openStream("f", "new/", std::ios::in, StorageRoot::User, id, {}));
    EXPECT_TRUE(id.is_nil());
    EXPECT_FALSE(stdfs::exists(user + "/f/new"));
    EXPECT_FALSE(engine->openStream("f", "new/deeper/", kOut, StorageRoot::User, id, {}));
    EXPECT_TRUE(id.is_nil());
    EXPECT_TRUE(stdfs::is_directory(user + "/f/new/deeper"));
}

TEST_F(Streams, OutCreatesMissingParentsAndInNeedsAnExistingFile) {
    boost::uuids::uuid id;
    EXPECT_FALSE(engine->openStream("f", "missing.txt", kIn, StorageRoot::User, id, {}));
    EXPECT_TRUE(id.is_nil());
    // Four folders are missing, f and then a, b and c, and opening for output creates them all.
    const auto w = open("f", "a/b/c/file.txt", kOut);
    EXPECT_TRUE(engine->write(w, bytes("data")));
    EXPECT_TRUE(engine->closeStream(w));
    EXPECT_EQ(vy::testing::readFile(user + "/f/a/b/c/file.txt"), "data");
    EXPECT_EQ(readAll(open("f", "a/b/c/file.txt", kIn)), "data");
}

TEST_F(Streams, OpenModesDecideWhatHappensToTheFile) {
    vy::testing::writeFile(factory + "/m.txt", "12345");
    // Each mode writes "ab" to a file holding "12345". Out alone empties the file first, app
    // writes behind the old text, in with out overwrites the first two characters and keeps "345",
    // and trunc empties the file even with in.
    struct Case {
        std::ios_base::openmode mode;
        std::string written, after;
    } cases[] = {
        {kOut, "ab", "ab"},
        {kOut | std::ios::app, "ab", "12345ab"},
        {kOut | kIn, "ab", "ab345"},
        {kOut | std::ios::trunc | kIn, "ab", "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.after);
        vy::testing::writeFile(factory + "/m.txt", "12345");
        // A plain open may write under the factory root; the read-only rule tested further down
        // applies to shared reservations.
        const auto id = open("", "m.txt", c.mode, StorageRoot::Factory);
        EXPECT_TRUE(engine->write(id, bytes(c.written)));
        EXPECT_TRUE(engine->closeStream(id));
        EXPECT_EQ(vy::testing::readFile(factory + "/m.txt"), c.after);
    }
}

TEST_F(Streams, ReadsStopAtTheEndOfTheFile) {
    vy::testing::writeFile(user + "/four", "abcd");
    const auto id = open("", "four", kIn);
    Bytes data;
    // Asking for ten bytes of four gives those four and true, which means that the end was
    // reached. The next read gives true with no data, since data is replaced and not appended to.
    EXPECT_TRUE(engine->read(id, 10, data));
    EXPECT_EQ(text(data), "abcd");
    EXPECT_TRUE(engine->read(id, 10, data));
    EXPECT_TRUE(data.empty());
}

TEST_F(Streams, ReadCountsFromTheWireAreBounded) {
    vy::testing::writeFile(user + "/small", "xyz");
    const auto id = open("", "small", kIn);
    Bytes data{1, 2, 3};
    // As an unsigned number, -1 is the largest 64-bit value, yet it must count as negative and
    // read nothing. 2^62, used below, is still positive when signed, so it reads up to the end of
    // the file.
    EXPECT_FALSE(engine->read(id, static_cast<std::uint64_t>(std::int64_t{-1}), data));
    EXPECT_TRUE(data.empty()) << "a negative count reads nothing";
    EXPECT_FALSE(engine->read(id, 0, data));
    EXPECT_TRUE(engine->read(id, std::uint64_t{1} << 62, data)) << "a huge count is not allocated";
    EXPECT_EQ(text(data), "xyz");

    // Ten bytes more than one read may return. The first read stops at the limit and gives false
    // because ten bytes remain; the second gives those ten and true.
    const std::size_t big = PersistentStorageServiceImpl::kMaxReadBytes + 10;
    vy::testing::writeFile(user + "/big", std::string(big, 'b'));
    const auto b = open("", "big", kIn);
    EXPECT_FALSE(engine->read(b, 2 * big, data));
    EXPECT_EQ(data.size(), PersistentStorageServiceImpl::kMaxReadBytes);
    EXPECT_TRUE(engine->read(b, 2 * big, data));
    EXPECT_EQ(data.size(), 10u);
}

TEST_F(Streams, SeekMovesTheChosenPositions) {
    vy::testing::writeFile(user + "/s", "0123456789");
    const auto id = open("", "s", kIn | kOut);
    // The file is ten bytes long. X replaces the 4, then -3 from the end gives 7, and reading two
    // bytes gives "78" and leaves the position at 9. One step back gives 8, and a seek that
    // selects neither position still reports 8.
    EXPECT_EQ(engine->seek(id, 4, std::ios::beg, std::ios::in | std::ios::out), 4);
    EXPECT_TRUE(engine->write(id, bytes("X")));
    EXPECT_EQ(engine->seek(id, -3, std::ios::end, std::ios::in), 7);
    Bytes data;
    engine->read(id, 2, data);
    EXPECT_EQ(text(data), "78");
    EXPECT_EQ(engine->seek(id, -1, std::ios::cur, std::ios::in), 8);
    EXPECT_EQ(engine->seek(id, 0, std::ios::beg, std::ios::openmode{}), 8) << "neither position moves";
    EXPECT_EQ(engine->seek(id, 0, std::ios::beg, std::ios::in), 0);
    EXPECT_EQ(readAll(id), "0123X56789");
}

TEST_F(Streams, FlushPutsTheBytesInTheFileBeforeClose) {
    const auto id = open("", "f", kOut);
    EXPECT_TRUE(engine->write(id, bytes("flushed")));
    engine->flush(id);
    // Read while the stream is still open, so it is the flush and not the close that put the bytes
    // there.
    EXPECT_EQ(vy::testing::readFile(user + "/f"), "flushed");
    EXPECT_TRUE(engine->closeStream(id));
    EXPECT_FALSE(engine->closeStream(id));
}

TEST_F(Streams, IdsThatAreNotOpenAreAnsweredWithoutTouchingAStream) {
    const auto never = boost::uuids::random_generator()();
    EXPECT_TRUE(engine->write(never, {})) << "an empty write never looks at the stream";
    EXPECT_FALSE(engine->write(never, bytes("x")));
    Bytes data{1};
    // An unknown id reads like the end of a file, true with no data, so a caller that reads until
    // true also stops here.
    EXPECT_TRUE(engine->read(never, 10, data));
    EXPECT_TRUE(data.empty());
    EXPECT_EQ(engine->seek(never, 0, std::ios::beg, std::ios::in), -1);
    engine->flush(never);
    EXPECT_FALSE(engine->closeStream(never));
}

TEST_F(Streams, CloseAllStreamsClosesEveryOne) {
    const auto a = open("", "a", kOut);
    const auto b = open("", "b", kOut);
    EXPECT_TRUE(engine->write(a, bytes("1")));
    engine->closeAllStreams();
    // The byte was written without a flush, so closing the stream has to bring it to the file.
    EXPECT_EQ(vy::testing::readFile(user + "/a"), "1");
    EXPECT_FALSE(engine->closeStream(a));
    EXPECT_FALSE(engine->write(b, bytes("2")));
}

class SharedStreams : public EngineTest {};

TEST_F(SharedStreams, ModesFollowTheRoot) {
    const auto f = engine->reserveSharedStream("s", "x", StorageRoot::Factory, {});
    const auto usr = engine->reserveSharedStream("s", "x", StorageRoot::User, {});
    // This root id was never added. The reservation is accepted all the same, because the root is
    // looked up at the open.
    const auto c = engine->reserveSharedStream("s", "x", StorageRoot::Custom, boost::uuids::random_generator()());
    // The pair gives writing first and reading second: a factory reservation can be read but not
    // written. Once freed, a reservation gives false for both, and freeing it again raises no
    // error.
    EXPECT_EQ(engine->getSharedStreamMode(f), std::make_pair(false, true));
    EXPECT_EQ(engine->getSharedStreamMode(usr), std::make_pair(true, true));
    EXPECT_EQ(engine->getSharedStreamMode(c), std::make_pair(true, true));
    engine->freeSharedStream(usr);
    EXPECT_EQ(engine->getSharedStreamMode(usr), std::make_pair(false, false));
    engine->freeSharedStream(usr);
}

TEST_F(SharedStreams, FactoryReservationsAreReadOnly) {
    vy::testing::writeFile(factory + "/s/x", "ro");
    const auto r = engine->reserveSharedStream("s", "x", StorageRoot::Factory, {});
    // Each of these contains out, app or trunc, and one of them is enough for a refusal, even
    // together with in. The file must keep its text, so the refusal has to come before the file is
    // opened.
    for (auto mode : {kOut, kIn | std::ios::app, kIn | std::ios::trunc, kIn | kOut}) {
        boost::uuids::uuid id = boost::uuids::random_generator()();
        EXPECT_FALSE(engine->openSharedStream(r, mode, id));
        EXPECT_TRUE(id.is_nil());
    }
    EXPECT_EQ(vy::testing::readFile(factory + "/s/x"), "ro");
    boost::uuids::uuid id;
    ASSERT_TRUE(engine->openSharedStream(r, kIn, id));
    EXPECT_EQ(readAll(id), "ro");
}

TEST_F(SharedStreams, EachOpenGetsItsOwnIdAndOutlivesTheReservation) {
    // The leading slashes do not make the path absolute: the file ends up at s/shared.dat under
    // the user root, as the last check shows.
    const auto r = engine->reserveSharedStream("s", "//shared.dat", StorageRoot::User, {});
    boost::uuids::uuid w, rd;
    ASSERT_TRUE(engine->openSharedStream(r, kOut, w));
    EXPECT_TRUE(engine->write(w, bytes("both")));
    engine->flush(w);
    ASSERT_TRUE(engine->openSharedStream(r, kIn, rd));
    EXPECT_NE(w, rd);
    engine->freeSharedStream(r);
    // Starts with a known id because an unknown reservation leaves the id alone, unlike a refused
    // mode, which sets it to nil.
    boost::uuids::uuid untouched = w;
    EXPECT_FALSE(engine->openSharedStream(r, kIn, untouched));
    EXPECT_EQ(untouched, w);
    EXPECT_EQ(readAll(rd), "both");
    EXPECT_TRUE(engine->write(w, bytes("!")));
    EXPECT_TRUE(engine->closeStream(w));
    EXPECT_EQ(vy::testing::readFile(user + "/s/shared.dat"), "both!");
}

TEST_F(SharedStreams, AReservationIsResolvedAtEachOpen) {
    stdfs::create_directory(dir / "custom");
    const auto root = engine->addCustomRootFolder(u(dir / "custom"));
    // The reservation keeps the root's id and not a resolved path, so a later change to the root
    // affects opens made through it.
    const auto r = engine->reserveSharedStream("", "c.txt", StorageRoot::Custom, root);
    boost::uuids::uuid id;
    ASSERT_TRUE(engine->openSharedStream(r, kOut, id));
    EXPECT_TRUE(engine->closeStream(id));
    EXPECT_TRUE(stdfs::exists(dir / "custom/c.txt"));
    engine->removeCustomRootFolder(root);
    // With the custom root removed, the same reservation now opens its file under the user root.
    ASSERT_TRUE(engine->openSharedStream(r, kOut, id));
    EXPECT_TRUE(engine->closeStream(id));
    EXPECT_TRUE(stdfs::exists(user + "/c.txt"));
    // Reserving a path that climbs out of the root succeeds; the open is what throws.
    const auto escape = engine->reserveSharedStream("", "../x", StorageRoot::User, {});
    EXPECT_THROW((void)engine->openSharedStream(escape, kOut, id), std::runtime_error);
}

}  // namespace
}  // namespace agent::persistentstorage::test
