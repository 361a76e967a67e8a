/*
 * Checks word lookup, the word sets, the restricted names and both identifier rules against inputs
 * with known answers. Each case of the flag table goes through the 8-bit lookup, the 16-bit lookup
 * and isReservedWord, so the three must agree. Two tests switch the fatal-assertion gate: one
 * expects the process to die on flags out of range, the other expects such flags to act as a plain
 * mask. The expected counts and values mirror the word table, so adding a word there means
 * changing them here too.
 */
#include "lf/names/ReservedWords.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/core/diag/terminate.h"

namespace {

using namespace lf::names;

// Copies each char into one unit without decoding, which is enough for the ASCII words used here.
std::u16string widen(const std::string& text) { return std::u16string(text.begin(), text.end()); }

TEST(ReservedWords, AnswerDependsOnTheFlagsAskedAbout) {
    struct Case {
        const char* word;
        int flags;
        ReservedWord expected;
    };
    const Case cases[] = {
        {"end", 1, END_WORD},
        {"end", 2, NOT_RESERVED},
        {"end", 8, END_WORD},
        {"end", 0, NOT_RESERVED},
        {"ans", 1, NOT_RESERVED},
        {"ans", 8, ANS_WORD},
        {"arguments", 4, ARGUMENTS_WORD},
        {"arguments", 3, NOT_RESERVED},
        {"arguments", 15, ARGUMENTS_WORD},
        {"methods", 2, METHODS_WORD},
        {"methods", 13, NOT_RESERVED},
        {"break", 1, BREAK_WORD},
        {"while", 9, WHILE_WORD},
        {"from", 8, FROM_WORD},
        {"from", 7, NOT_RESERVED},
        // No range check here: any mask that shares a bit answers.
        {"end", -1, END_WORD},
        {"end", 16, NOT_RESERVED},
        {"End", 15, NOT_RESERVED},
        {"END", 15, NOT_RESERVED},
        {"Classdef", 15, NOT_RESERVED},
        {"en", 15, NOT_RESERVED},
        {"ends", 15, NOT_RESERVED},
        {"", 15, NOT_RESERVED},
        {"nargin", 15, NOT_RESERVED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.word) + " flags " + std::to_string(c.flags));
        EXPECT_EQ(identifyReservedWord<char>(c.word, c.flags), c.expected);
        const std::u16string wide = widen(c.word);
        EXPECT_EQ(identifyReservedWord<char16_t>(wide, c.flags), c.expected);
        // isReservedWord drops the word's value, so only reserved or not can be compared.
        EXPECT_EQ(isReservedWord(wide, c.flags), c.expected != NOT_RESERVED);
    }
}

TEST(ReservedWords, EightBitBytesStandForTheUnitsOfTheSameNumber) {
    // 0xE9 as a byte is the unit U+00E9, not a UTF-8 lead byte: no word.
    EXPECT_EQ(identifyReservedWord<char>("\xE9nd", 15), NOT_RESERVED);
    // The low byte of U+0165 is 0x65, the letter "e". A lookup that cut units down to bytes would
    // read "end" here.
    EXPECT_EQ(identifyReservedWord<char16_t>(u"\u0165nd", 15), NOT_RESERVED);
    // The explicit length 4 keeps the trailing zero unit, so the text is one unit longer than
    // "end" and must not match.
    EXPECT_EQ(identifyReservedWord<char16_t>(std::u16string(u"end\0", 4), 15), NOT_RESERVED);
}

TEST(ReservedWords, ValuesFollowTableOrder) {
    const char* const words[] = {
        "break",  "case",    "catch",      "classdef",    "continue",   "else",   "elseif", "end",    "for", "function",
        "global", "if",      "otherwise",  "parfor",      "persistent", "return", "spmd",   "switch", "try", "while",
        "events", "methods", "properties", "enumeration", "arguments",  "ans",    "import", "as",     "from"};
    for (int i = 0; i < 29; ++i) {
        SCOPED_TRACE(words[i]);
        // NOT_RESERVED takes 0, so the word at index i has the value i + 1: "break" is 1, and
        // "from" at index 28 is 29.
        EXPECT_EQ(identifyReservedWord<char>(words[i], ALL_RESERVED_WORD_FLAGS), i + 1);
    }
}

TEST(ReservedWords, SetsOfWordsByFlags) {
    EXPECT_EQ(getReservedWords(2),
              (std::unordered_set<std::u16string>{u"events", u"methods", u"properties", u"enumeration"}));
    EXPECT_EQ(getReservedWords(4), (std::unordered_set<std::u16string>{u"arguments"}));
    // The 20 keywords carry flags 1 and 8, so asking for 8 gives them plus ans, import, as and
    // from, 24 in all. Asking for 15 adds the four class block words and "arguments": 24 + 4 + 1 =
    // 29.
    EXPECT_EQ(getReservedWords(1).size(), 20u);
    EXPECT_EQ(getReservedWords(8).size(), 24u);
    EXPECT_EQ(getReservedWords(8).count(u"import"), 1u);
    EXPECT_EQ(getReservedWords(15).size(), 29u);
    EXPECT_EQ(getReservedWords(MIN_RESERVED_WORD_FLAG), getReservedWords(1));
}

TEST(ReservedWordsDeathTest, FlagsOutsideTheRangeAreAFatalAssertion) {
    fl_diag_set_terminate(true);
    for (int flags : {0, 16, -1}) {
        SCOPED_TRACE(flags);
        // EXPECT_DEATH runs the call in a child process, so the loop goes on after each death. The
        // pattern wants the condition, then isReservedWord, then the signature of the checking
        // function, so renaming that function or changing its parameter breaks this test.
        EXPECT_DEATH((void)getReservedWords(flags),
                     "flags >= MIN_RESERVED_WORD_FLAG\\) && \\(flags <= ALL_RESERVED_WORD_FLAGS.*isReservedWord.*"
                     "validateReservedWordFlags\\(int\\)");
    }
}

TEST(ReservedWords, FlagsOutsideTheRangeAreUsedAsTheMaskWhenTheGateLetsGo) {
    fl_diag_set_terminate(false);
    EXPECT_TRUE(getReservedWords(0).empty());
    EXPECT_TRUE(getReservedWords(16).empty());
    // 16 | 4 is 20. Only the bit 4 is shared with an entry, so the result is the same as for 4
    // alone.
    EXPECT_EQ(getReservedWords(16 | 4), (std::unordered_set<std::u16string>{u"arguments"}));
    // -1 has every bit set, so it selects the whole table.
    EXPECT_EQ(getReservedWords(-1).size(), 29u);
    // A failed EXPECT does not leave the test, so this line is still reached and later tests run
    // with the gate set to terminate.
    fl_diag_set_terminate(true);
}

TEST(RestrictedExternals, OneSetOfTheEighteenNames) {
    const auto* first = &getRestrictedExternals();
    // Equal addresses show that both calls hand out the same object, not equal copies.
    EXPECT_EQ(first, &getRestrictedExternals());
    EXPECT_EQ(*first,
              (std::unordered_set<std::u16string>{u"nargin", u"nargout", u"eval", u"evalc", u"evalin", u"assignin",
                                                  u"feval", u"builtin", u"load", u"save", u"who", u"whos", u"input",
                                                  u"dbstack", u"inputname", u"varargin", u"narginchk", u"nargoutchk"}));
}

TEST(ReservedWords, FirstCallsFromManyThreadsSeeOneTable) {
    std::vector<std::thread> threads;
    // -1 is no ReservedWord value, so a thread that stored nothing would show up below. Both
    // vectors have their full size before the threads start and each thread writes only its own
    // elements, so no lock is needed.
    std::vector<int> answers(8, -1);
    std::vector<const void*> externals(8);
    for (int i = 0; i < 8; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run.
        threads.emplace_back([&, i] {
            answers[i] = identifyReservedWord<char>("persistent", 1);
            externals[i] = &getRestrictedExternals();
        });
    }
    // All threads must be joined before the results are read; until then the writes may still be
    // going on.
    for (auto& t : threads) {
        t.join();
    }
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(answers[i], PERSISTENT_WORD);
        EXPECT_EQ(externals[i], externals[0]);
    }
}

TEST(Identifiers, SingleIdentifierRules) {
    struct Case {
        std::u16string text;
        bool valid;
    };
    // The length cases sit on both sides of the limit: "a" plus 2047 units is 2048 and passes, "a"
    // plus 2048 units is 2049 and fails. The text with a zero unit is built with a length, since a
    // bare pointer would end at the zero.
    const Case cases[] = {
        {u"x", true},
        {u"a_1", true},
        {u"Z9", true},
        {u"end", true},
        {u"abc_DEF_123", true},
        {u"", false},
        {u"_a", false},
        {u"1a", false},
        {u"a-b", false},
        {u"a.b", false},
        {u"a b", false},
        {u"\u00e9t\u00e9", false},
        {u"a\u00e9", false},
        {u"a$", false},
        {std::u16string(u"a\0", 2), false},
        {std::u16string(2048, u'a'), true},
        {std::u16string(2049, u'a'), false},
        {u"a" + std::u16string(2047, u'_'), true},
        {u"a" + std::u16string(2048, u'9'), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " units");
        EXPECT_EQ(isValidIdentifier(c.text), c.valid);
    }
    EXPECT_TRUE(isValidIdentifier(u"x"));
    // The view covers only "ab" of the literal, so the dot behind it must not be read.
    EXPECT_TRUE(isValidIdentifier(std::u16string_view(u"ab.cd", 2)));
}

TEST(Identifiers, DottedIdentifierRules) {
    const std::u16string longPart(2048, u'p');
    struct Case {
        std::u16string text;
        bool valid;
    };
    // The limit counts per part: three parts of 2048 with two dots make 6146 units and pass, while
    // one extra "p" in the first or last part makes 2049 and fails.
    const Case cases[] = {
        {u"pkg.sub.fn", true},
        {u"a", true},
        {u"a..b", false},
        {u".a", false},
        {u"a.", false},
        {u".", false},
        {u"", false},
        {u"pkg.1sub.fn", false},
        {u"pkg._sub", false},
        {u"pkg.su-b", false},
        {longPart + u"." + longPart + u"." + longPart, true},
        {longPart + u"p." + longPart, false},
        {longPart + u"." + longPart + u"p", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.text.size()) + " units");
        EXPECT_EQ(isValidDottedIdentifier(c.text), c.valid);
    }
}

}  // namespace
