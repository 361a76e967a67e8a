#pragma once
// Reserved words, restricted externals and identifier rules of the desktop
// language, for tools that generate or check its code and names.
//
//     lf::names::isReservedWord(u"end", lf::names::KEYWORD_RESERVED_WORD_FLAG);  // true
//     lf::names::isValidDottedIdentifier(u"pkg.sub.fn");                          // true
//
// Words compare exactly and case-sensitively. Every function may be called
// from any thread, also the first calls.

#include <string>
#include <string_view>
#include <unordered_set>

namespace lf::names {

// Which kinds of reserved word a caller asks about; any combination.
constexpr int KEYWORD_RESERVED_WORD_FLAG = 1;
constexpr int CLASS_BLOCK_RESERVED_WORD_FLAG = 2;
constexpr int ARGUMENTS_BLOCK_RESERVED_WORD_FLAG = 4;
constexpr int EXTENDED_RESERVED_WORD_FLAG = 8;
constexpr int MIN_RESERVED_WORD_FLAG = 1;
constexpr int ALL_RESERVED_WORD_FLAGS = 15;

enum ReservedWord : int {
    NOT_RESERVED = 0,
    BREAK_WORD,
    CASE_WORD,
    CATCH_WORD,
    CLASSDEF_WORD,
    CONTINUE_WORD,
    ELSE_WORD,
    ELSEIF_WORD,
    END_WORD,
    FOR_WORD,
    FUNCTION_WORD,
    GLOBAL_WORD,
    IF_WORD,
    OTHERWISE_WORD,
    PARFOR_WORD,
    PERSISTENT_WORD,
    RETURN_WORD,
    SPMD_WORD,
    SWITCH_WORD,
    TRY_WORD,
    WHILE_WORD,
    EVENTS_WORD,
    METHODS_WORD,
    PROPERTIES_WORD,
    ENUMERATION_WORD,
    ARGUMENTS_WORD,
    ANS_WORD,
    IMPORT_WORD,
    AS_WORD,
    FROM_WORD,
};

// A UTF-16 view that any UTF-16 string form converts to.
template <typename CharT>
class ConvertibleBasicStringView : public std::basic_string_view<CharT> {
public:
    ConvertibleBasicStringView(std::basic_string_view<CharT> view) : std::basic_string_view<CharT>(view) {}
    ConvertibleBasicStringView(const std::basic_string<CharT>& text) : std::basic_string_view<CharT>(text) {}
    ConvertibleBasicStringView(const CharT* text) : std::basic_string_view<CharT>(text) {}
    ConvertibleBasicStringView(const CharT* text, std::size_t length) : std::basic_string_view<CharT>(text, length) {}
};

// The word's value when it is in the table with a flag shared with flags;
// NOT_RESERVED otherwise (always for flags 0). An 8-bit text is read one
// byte per code unit.
template <typename CharT>
[[nodiscard]] ReservedWord identifyReservedWord(std::basic_string_view<CharT> word, int flags);
extern template ReservedWord identifyReservedWord<char>(std::string_view word, int flags);
extern template ReservedWord identifyReservedWord<char16_t>(std::u16string_view word, int flags);

[[nodiscard]] bool isReservedWord(const std::u16string& word, int flags);

// Every word that carries a flag shared with flags. flags outside 1 to 15
// is a fatal assertion; where the gate lets the program go on, it is used
// as the mask unchanged.
[[nodiscard]] std::unordered_set<std::u16string> getReservedWords(int flags);

// Names code must not call through generated wrappers; the same set on
// every call.
[[nodiscard]] const std::unordered_set<std::u16string>& getRestrictedExternals();

// 1 to 2048 units: an ASCII letter, then ASCII letters, digits and "_".
// Reserved words are valid identifiers.
[[nodiscard]] bool isValidIdentifier(ConvertibleBasicStringView<char16_t> text);
// Valid identifiers joined by single dots; each part has its own 2048 limit.
[[nodiscard]] bool isValidDottedIdentifier(ConvertibleBasicStringView<char16_t> text);

}  // namespace lf::names
