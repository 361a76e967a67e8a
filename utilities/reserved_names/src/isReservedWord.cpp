/*
 * Looks words up in a fixed table that records under which flags each one is reserved, and checks
 * the spelling of identifiers. makeTable fills a list of entries and an index from hash to entry;
 * table holds the one copy that lookups and set building share, built at first use and not changed
 * afterwards. A lookup hashes the text, compares the candidates unit by unit and only then looks
 * at the flags. The identifier checks use neither the table nor the flags.
 */
#include <cstdint>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "foundation/core/diag/terminate.h"
#include "lf/names/ReservedWords.h"

namespace lf::names {

namespace {

struct Entry {
    std::u16string word;
    int flags;
    ReservedWord value;
};

// Both widths hash and compare unit by unit, each byte of an 8-bit text
// standing for the code unit of the same number, so neither is converted.
template <typename CharT>
std::uint64_t unitHash(std::basic_string_view<CharT> text) {
    std::uint64_t hash = 0;
    for (CharT c : text) {
        // The unsigned cast stops a signed char from being sign-extended: byte 0xE9 adds 233, just
        // as the unit U+00E9 does. "as" gives 97 * 31 + 115 = 3122. Long texts wrap modulo 2^64,
        // which does not matter because sameUnits still confirms every hash match.
        hash = hash * 31 + static_cast<std::uint64_t>(static_cast<std::make_unsigned_t<CharT>>(c));
    }
    return hash;
}

// byHash points into entries, so entries must not grow or be reordered once the index is filled.
// The multimap keeps both words should two of them share a hash.
struct Table {
    std::vector<Entry> entries;
    std::unordered_multimap<std::uint64_t, const Entry*> byHash;
};

// Keywords carry two flags, 1 | 8 = 9, so a query for extended words finds them too.
constexpr int keyword = KEYWORD_RESERVED_WORD_FLAG | EXTENDED_RESERVED_WORD_FLAG;
constexpr int classBlock = CLASS_BLOCK_RESERVED_WORD_FLAG;
constexpr int argumentsBlock = ARGUMENTS_BLOCK_RESERVED_WORD_FLAG;
constexpr int extended = EXTENDED_RESERVED_WORD_FLAG;

Table makeTable() {
    Table words;
    words.entries = {
        {u"break", keyword, BREAK_WORD},
        {u"case", keyword, CASE_WORD},
        {u"catch", keyword, CATCH_WORD},
        {u"classdef", keyword, CLASSDEF_WORD},
        {u"continue", keyword, CONTINUE_WORD},
        {u"else", keyword, ELSE_WORD},
        {u"elseif", keyword, ELSEIF_WORD},
        {u"end", keyword, END_WORD},
        {u"for", keyword, FOR_WORD},
        {u"function", keyword, FUNCTION_WORD},
        {u"global", keyword, GLOBAL_WORD},
        {u"if", keyword, IF_WORD},
        {u"otherwise", keyword, OTHERWISE_WORD},
        {u"parfor", keyword, PARFOR_WORD},
        {u"persistent", keyword, PERSISTENT_WORD},
        {u"return", keyword, RETURN_WORD},
        {u"spmd", keyword, SPMD_WORD},
        {u"switch", keyword, SWITCH_WORD},
        {u"try", keyword, TRY_WORD},
        {u"while", keyword, WHILE_WORD},
        {u"events", classBlock, EVENTS_WORD},
        {u"methods", classBlock, METHODS_WORD},
        {u"properties", classBlock, PROPERTIES_WORD},
        {u"enumeration", classBlock, ENUMERATION_WORD},
        {u"arguments", argumentsBlock, ARGUMENTS_WORD},
        {u"ans", extended, ANS_WORD},
        {u"import", extended, IMPORT_WORD},
        {u"as", extended, AS_WORD},
        {u"from", extended, FROM_WORD},
    };
    for (const Entry& entry : words.entries) {
        words.byHash.emplace(unitHash<char16_t>(entry.word), &entry);
    }
    // The return moves the vector or builds it in place. Either way its elements stay where they
    // are, so the pointers in byHash remain valid.
    return words;
}

const Table& table() {
    // A local static is initialised once even when several threads arrive together; the others
    // wait until it is complete.
    static const Table words = makeTable();
    return words;
}

template <typename CharT>
bool sameUnits(std::basic_string_view<CharT> a, const std::u16string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (static_cast<char16_t>(static_cast<std::make_unsigned_t<CharT>>(a[i])) != b[i]) {
            return false;
        }
    }
    return true;
}

void validateReservedWordFlags(int flags) {
    // The gate is asked only when flags is out of range, such as 0 or 16. If it answers false,
    // this function returns normally.
    if (!((flags >= MIN_RESERVED_WORD_FLAG) && (flags <= ALL_RESERVED_WORD_FLAGS)) && fl_diag_terminate()) {
        foundation::core::diag::terminate("(flags >= MIN_RESERVED_WORD_FLAG) && (flags <= ALL_RESERVED_WORD_FLAGS)",
                                          "isReservedWord", __LINE__, __PRETTY_FUNCTION__);
    }
}

bool isAsciiLetter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }
bool isAsciiDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

constexpr std::size_t maxIdentifierLength = 2048;

}  // namespace

template <typename CharT>
ReservedWord identifyReservedWord(std::basic_string_view<CharT> word, int flags) {
    const auto [first, last] = table().byHash.equal_range(unitHash(word));
    for (auto it = first; it != last; ++it) {
        const Entry& entry = *it->second;
        if (sameUnits(word, entry.word)) {
            // Spellings in the table are unique, so the first match settles the answer: "end" has
            // flags 9, and 9 & 2 = 0 gives NOT_RESERVED.
            return (entry.flags & flags) != 0 ? entry.value : NOT_RESERVED;
        }
    }
    return NOT_RESERVED;
}

template ReservedWord identifyReservedWord<char>(std::string_view word, int flags);
template ReservedWord identifyReservedWord<char16_t>(std::u16string_view word, int flags);

bool isReservedWord(const std::u16string& word, int flags) {
    return identifyReservedWord<char16_t>(word, flags) != NOT_RESERVED;
}

std::unordered_set<std::u16string> getReservedWords(int flags) {
    validateReservedWordFlags(flags);
    std::unordered_set<std::u16string> result;
    for (const Entry& entry : table().entries) {
        if ((entry.flags & flags) != 0) {
            result.insert(entry.word);
        }
    }
    return result;
}

const std::unordered_set<std::u16string>& getRestrictedExternals() {
    static const std::unordered_set<std::u16string> names{
        u"nargin", u"nargout", u"eval", u"evalc", u"evalin",  u"assignin",  u"feval",    u"builtin",   u"load",
        u"save",   u"who",     u"whos", u"input", u"dbstack", u"inputname", u"varargin", u"narginchk", u"nargoutchk",
    };
    return names;
}

bool isValidIdentifier(ConvertibleBasicStringView<char16_t> text) {
    // The empty test has to come first, since an empty view has no text[0].
    if (text.empty() || text.size() > maxIdentifierLength || !isAsciiLetter(text[0])) {
        return false;
    }
    for (char16_t c : text.substr(1)) {
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != u'_') {
            return false;
        }
    }
    return true;
}

bool isValidDottedIdentifier(ConvertibleBasicStringView<char16_t> text) {
    std::u16string_view rest = text;
    for (;;) {
        const std::size_t dot = rest.find(u'.');
        // Without a dot, substr(0, npos) takes all that is left. Empty parts fail here: "a..b"
        // leaves ".b", whose first part is empty, and "a." leaves the empty text.
        if (!isValidIdentifier(rest.substr(0, dot))) {
            return false;
        }
        // This test must come before the prefix is removed: npos + 1 wraps to 0, which would leave
        // rest unchanged and the loop endless.
        if (dot == std::u16string_view::npos) {
            return true;
        }
        rest.remove_prefix(dot + 1);
    }
}

}  // namespace lf::names
