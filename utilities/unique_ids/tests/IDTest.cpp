/*
 * Tests two kinds of identifier: the v1 type, a 64-bit number printed in decimal, and the v2 type,
 * sixteen bytes printed as 48 digits. Parsing, printing, hashing and filter building are checked
 * inside the test process. Checks that depend on process-wide state run in a child instead: the
 * counter's first values need a process that has made no identifiers yet, and a replaced random
 * source must be in place when the program is loaded. Those children report back through their
 * exit code and output.
 */
#include "foundation/id/ID.h"

#include <atomic>
#include <cstdio>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <boost/container_hash/hash.hpp>
#include <gtest/gtest.h>

#include "cppmicroservices/LDAPFilter.h"
#include "vy/testing/Process.h"

namespace {

using foundation::id::v1::ID;
namespace v2 = foundation::id::v2;

const char* const improper = "foundation::id: improper value passed to deserialize";

// Turns the outcome of a call into text, so one EXPECT_EQ covers both whether it threw and with
// which message. Exceptions of other types pass through and fail the test.
template <typename F>
std::string invalidArgumentText(F&& f) {
    try {
        f();
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "(no exception)";
}

// Byte i holds the value i, so a lost, repeated or swapped byte changes the printed text.
v2::ID::Bytes countingBytes() {
    v2::ID::Bytes bytes;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i);
    }
    return bytes;
}

TEST(LegacyId, CounterStartsAt100AndStaysDistinctAcrossThreads) {
    // In a child, so that these are the first calls of the process.
    const auto result = vy::testing::runInChild([] {
        std::vector<ID> first(3);
        std::vector<std::thread> threads;
        for (auto& id : first) {
            // Each thread writes only its own element, and the vector is not resized while they
            // run, so the captured reference stays valid.
            threads.emplace_back([&id] { id = ID::createUnique(); });
        }
        for (auto& t : threads) {
            t.join();
        }
        std::set<std::string> texts;
        for (const auto& id : first) {
            texts.insert(id.toString());
        }
        // The threads may draw the numbers in any order, so the texts are compared as a set. A
        // number handed out twice would leave fewer than three entries.
        if (texts != std::set<std::string>{"100", "101", "102"}) {
            std::fprintf(stderr, "first three identifiers were not 100, 101, 102\n");
            return 1;
        }
        // Eight threads make 1000 identifiers each. Each one appends to its own list, so
        // createUnique is the only thing they share.
        std::vector<std::vector<ID>> made(8);
        // Destroying a thread that is still joinable ends the process, so this must come after the
        // joins above.
        threads.clear();
        for (auto& list : made) {
            threads.emplace_back([&list] {
                for (int i = 0; i < 1000; ++i) {
                    list.push_back(ID::createUnique());
                }
            });
        }
        for (auto& t : threads) {
            t.join();
        }
        std::unordered_set<ID> all;
        for (const auto& list : made) {
            all.insert(list.begin(), list.end());
        }
        if (all.size() != 8000) {
            std::fprintf(stderr, "%zu distinct identifiers of 8000\n", all.size());
            return 1;
        }
        return 0;
    });
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 0) << result.err;
}

TEST(LegacyId, ParsesDecimalTexts) {
    struct Case {
        const char* text;
        bool valid;
        std::uint64_t value;
        const char* printed;
    };
    // Leading zeros are dropped, so "007" prints as "7". The third text is 2^64 - 1, the largest
    // value that fits. Zero of any length parses without an exception but gives an invalid
    // identifier.
    const Case cases[] = {
        {"123", true, 123, "123"},
        {"007", true, 7, "7"},
        {"18446744073709551615", true, 18446744073709551615ULL, "18446744073709551615"},
        {"0", false, 0, "0"},
        {"000", false, 0, "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const ID id = ID::deserialize(c.text);
        EXPECT_EQ(id.isValid(), c.valid);
        EXPECT_EQ(id.toString(), c.printed);
        EXPECT_EQ(id.hash(), c.valid ? c.value : 0);
        EXPECT_EQ(id.migrationOnlyLegacyValue(), c.valid ? std::optional<std::uint64_t>(c.value) : std::nullopt);
        EXPECT_EQ(ID::deserialize(id.toString()), id);
    }
}

TEST(LegacyId, RefusesTextsThatAreNotAnUnsigned64BitNumber) {
    // The second text is 2^64, one more than fits. Signs, spaces and a hex prefix are refused too,
    // although the strtoull family would accept some of them.
    for (const char* text :
         {"", "18446744073709551616", "99999999999999999999", "-1", "+1", "1 ", " 1", "12a", "0x10"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(invalidArgumentText([&] { (void)ID::deserialize(text); }), improper);
    }
}

TEST(LegacyId, InvalidIdentifierPrintsZeroAndHasNoFilter) {
    const ID id;
    EXPECT_FALSE(id.isValid());
    EXPECT_EQ(id.toString(), "0");
    EXPECT_EQ(foundation::id::v1::to_string(id), "0");
    // Parsing "0" succeeds, so the exception has to come from the filter call; the expected
    // message tells the two apart.
    EXPECT_EQ(invalidArgumentText([&] { (void)ID::deserialize("0").toLdapFilterString(); }),
              "invalid ID cannot be converted to LDAP filter string");
}

TEST(CurrentId, TextOfGivenBytesAndBack) {
    const v2::ID id(countingBytes());
    const std::string text = id.toString();
    EXPECT_EQ(text, "000001002003004005006007008009010011012013014015");
    const v2::ID back = v2::ID::deserialize(text);
    EXPECT_TRUE(back.isValid());
    EXPECT_EQ(back.bytes(), countingBytes());
    std::ostringstream os;
    os << back;
    EXPECT_EQ(os.str(), text);
    v2::ID::Bytes highest;
    highest.fill(255);
    EXPECT_EQ(v2::ID::deserialize("255255255255255255255255255255255255255255255255").bytes(), highest);
}

TEST(CurrentId, RefusesMalformedTexts) {
    const std::string good = "000001002003004005006007008009010011012013014015";
    // The first two texts have 47 and 49 characters. The others keep the length at 48, so only a
    // check of each three-digit group can refuse them: 256 does not fit a byte, and a letter, sign
    // or space stands where a digit belongs.
    const std::string cases[] = {
        good.substr(0, 47),         good + "0",
        good.substr(0, 45) + "256", "00a" + good.substr(3),
        "-01" + good.substr(3),     " 01" + good.substr(3),
        std::string(48, ' '),
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(invalidArgumentText([&] { (void)v2::ID::deserialize(text); }), improper);
    }
}

TEST(CurrentId, EmptyTextIsTheInvalidIdentifier) {
    // Unlike the v1 type, which throws on empty text, this one reads it as the invalid identifier,
    // and that identifier prints as empty text again.
    const v2::ID id = v2::ID::deserialize("");
    EXPECT_FALSE(id.isValid());
    EXPECT_EQ(id.toString(), "");
    EXPECT_EQ(id.hash(), 0u);
    EXPECT_EQ(v2::hash_value(id), 0u);
    EXPECT_EQ(invalidArgumentText([&] { (void)id.toLdapFilterString(); }),
              "invalid ID cannot be converted to LDAP filter string");
}

TEST(CurrentId, HashIsHashRangeOverTheBytes) {
    const auto bytes = countingBytes();
    const v2::ID id(bytes);
    EXPECT_EQ(id.hash(), boost::hash_range(bytes.begin(), bytes.end()));
    EXPECT_EQ(std::hash<v2::ID>()(id), id.hash());
    EXPECT_EQ(ID::deserialize("123").hash(), 123u);
    EXPECT_EQ(foundation::id::v1::hash_value(ID::deserialize("123")), 123u);
}

TEST(CurrentId, RandomIdentifiersAreVersion4RfcVariantAndDistinct) {
    // Byte 6 is 'd', 0x64, whose upper half is 6, so no version 4 identifier can equal this value.
    const v2::ID::Bytes reserved{'B', 'l', 'e', 's', 's', 'e', 'd', 'Q', 'e', 'l', 'I', 'd', 0, 0, 0, 1};
    std::unordered_set<v2::ID> seen;
    for (int i = 0; i < 10000; ++i) {
        const v2::ID id = v2::ID::createUnique();
        ASSERT_TRUE(id.isValid());
        // The upper four bits of byte 6 hold the version, 4. The top two bits of byte 8 must be
        // 10, which puts that byte between 0x80 and 0xBF.
        ASSERT_EQ(id.bytes()[6] & 0xF0, 0x40) << id;
        ASSERT_EQ(id.bytes()[8] & 0xC0, 0x80) << id;
        ASSERT_NE(id.bytes(), reserved);
        ASSERT_EQ(v2::ID::deserialize(id.toString()), id);
        seen.insert(id);
    }
    EXPECT_EQ(seen.size(), 10000u);
}

// LD_PRELOAD takes effect only when a program is loaded, so the probe has to be started as a new
// process with the mode in its environment.
vy::testing::ProcessResult runProbe(const char* mode) {
    vy::testing::ProcessOptions options;
    options.env["LD_PRELOAD"] = UNIQUE_IDS_SHIM;
    options.env["UNIQUE_IDS_SHIM"] = mode;
    // AddressSanitizer expects its runtime to come first among the loaded libraries and stops the
    // program otherwise; the preloaded shim would trip that check.
    options.env["ASAN_OPTIONS"] = "verify_asan_link_order=0:detect_leaks=0";
    return vy::testing::runProcess({UNIQUE_IDS_PROBE}, options);
}

TEST(CurrentId, FailingRandomSourceThrowsEntropyErrorWithCallAndErrno) {
    const auto result = runProbe("fail");
    ASSERT_TRUE(result.exited) << result.err;
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err;
    EXPECT_EQ(result.out, "entropy_error getrandom " + std::to_string(EIO) + "\n");
}

TEST(CurrentId, InterruptedAndShortReadsAreRetried) {
    const auto result = runProbe("eintr");
    ASSERT_TRUE(result.exited) << result.err;
    ASSERT_EQ(result.exitCode, 0) << result.out << result.err;
    // The probe prints "id ", 48 digits and a newline, 52 characters in all. An invalid identifier
    // would print no digits and fail here.
    ASSERT_EQ(result.out.size(), 3 + 48 + 1u) << result.out;
    const v2::ID id = v2::ID::deserialize(result.out.substr(3, 48));
    EXPECT_EQ(id.bytes()[6] & 0xF0, 0x40);
}

TEST(LdapFilter, FindsTheServiceOfTheIdentifier) {
    const ID legacy = ID::deserialize("123");
    EXPECT_EQ(legacy.toLdapFilterString(), "(qelid=123)");
    const v2::ID current(countingBytes());
    EXPECT_EQ(current.toLdapFilterString(), "(qelid=" + current.toString() + ")");

    // Its text can match neither filter: it has 48 digits, unlike "123", and its byte 6 starts
    // with 4, while byte 6 of the counting bytes is 0x06.
    const v2::ID other = v2::ID::createUnique();
    for (const std::string& filterText : {legacy.toLdapFilterString(), current.toLdapFilterString()}) {
        SCOPED_TRACE(filterText);
        const cppmicroservices::LDAPFilter filter(filterText);
        // Cuts off the seven characters of "(qelid=" and the closing bracket: "(qelid=123)" has 11
        // characters, so 3 are taken from position 7, giving "123".
        const std::string own = filterText.substr(7, filterText.size() - 8);
        EXPECT_TRUE(filter.Match({{"qelid", std::string(own)}}));
        EXPECT_FALSE(filter.Match({{"qelid", other.toString()}}));
        // The right value under another property name must not match, so the filter depends on the
        // key as well.
        EXPECT_FALSE(filter.Match({{"name", std::string(own)}}));
    }
}

}  // namespace
