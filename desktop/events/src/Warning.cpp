/*
 * Holds the logic of a warning record: checked setters, conversion of arguments and stack to and
 * from arrays, time stamping, ordering and archiving. Arrays are asserted to have the expected
 * shape before they are converted into PrintfArgument and StackFrame values, so the record keeps
 * no array of its own. The time is a day count whose fraction is the time of day.
 */
#include "ArchiveSupport.h"

#include "trelvo/lang/diagnostic/Warning.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core_util/core_util.h"
#include "foundation/core/diag/terminate.h"
#include "foundation/core/except/Exception.h"
#include "zq/zq_values.h"

BOOST_CLASS_EXPORT_IMPLEMENT(trelvo::lang::diagnostic::Warning)

namespace trelvo::lang::diagnostic {

namespace {

// Days that precede each month, with leap years in the second row. For March, index 2, that is 59
// or 60.
constexpr int kCumulativeDays[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

[[noreturn]] void throwSizeError() { foundation::core::except::throwMsgID<TRELVO::legacy_two_part::p64bitsize>(); }

// The open bounds accept each double whose integer part fits in 32 bits, such as 2147483647.9. NaN
// fails both comparisons.
bool inInt32Range(double v) { return v > -2147483649.0 && v < 2147483648.0; }

double negativeQuietNaN() {
    const std::uint64_t bits = 0xFFF8000000000000ULL;
    double nan;
    std::memcpy(&nan, &bits, sizeof nan);
    return nan;
}

// The range check must precede the cast. A fraction is dropped, so 2024.5 counts as 2024; 1900 is
// a common year and 2000 a leap year.
const int* cumulativeDaysTable(double year) {
    if (!inInt32Range(year)) throwSizeError();
    const auto y = static_cast<std::int64_t>(year);
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return kCumulativeDays[leap ? 1 : 0];
}

// Rounding up counts the leap years before y, with year 0 as one of them. For 2024: 738760 + 506 -
// 21 + 6 = 739251.
double daysBeforeYear(double y) { return 365 * y + std::ceil(y * 0.25) - std::ceil(y / 100) + std::ceil(y / 400); }

template <class T>
bool lexicographicLess(const std::vector<T>& a, const std::vector<T>& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}

}  // namespace

Warning::Warning(std::string identifier, std::u16string format, std::vector<PrintfArgument> arguments,
                 std::u16string message, Stack stack, bool wasDisabled, double time)
    : identifier_(std::move(identifier)),
      format_(std::move(format)),
      arguments_(std::move(arguments)),
      message_(std::move(message)),
      stack_(std::move(stack)),
      wasDisabled_(wasDisabled),
      time_(time) {}

void Warning::setIdentifier(const std::string& identifier) {
    // An empty identifier is accepted without the format check.
    if (!identifier.empty()) {
        const std::string_view upToNul(identifier.c_str());
        FL_DIAG_ASSERT_MSG(utIsValidMessageIdentifier(upToNul),
                           ("Invalid identifier specified: " + identifier).c_str());
    }
    identifier_ = identifier;
}

void Warning::setArguments(const zqArray_tag* pArgumentsCellArray) {
    const zqArray_tag* a = pArgumentsCellArray;
    FL_DIAG_ASSERT_MSG(a != nullptr, "pArgumentsCellArray != nullptr");
    FL_DIAG_ASSERT_MSG(zqIsCell(a), "Arguments must be a cell array.");
    FL_DIAG_ASSERT_MSG(zqGetNumberOfDimensions(a) == 2, "Arguments must be 2-D.");
    FL_DIAG_ASSERT_MSG(zqGetM(a) <= 1, "Arguments has a 1-row maximum.");
    // Rejects 1x0 and 0x3, where just one dimension is zero.
    FL_DIAG_ASSERT_MSG((zqGetM(a) == 0) == (zqGetN(a) == 0), "Arguments must be either 0x0 or 1xN (where, N > 0).");
    // The old arguments are dropped only after the container's checks have run.
    arguments_.clear();
    for (zqSize i = 0; i < zqGetNumberOfElements(a); ++i) pushArgumentAsZqArray(zqGetCell(a, i));
}

void Warning::pushArgumentAsZqArray(const zqArray_tag* pa) {
    FL_DIAG_ASSERT_MSG(pa != nullptr, "pa != nullptr");
    arguments_.emplace_back(pa);
}

matrix::unique_zqarray_ptr Warning::getArgumentsAsZqArray() const {
    const zqSize n = arguments_.size();
    // No arguments gives 0x0, the empty shape that setArguments() accepts, so the result can be
    // passed back in.
    matrix::unique_zqarray_ptr theArgs(zqCreateCellMatrix(n == 0 ? 0 : 1, n));
    FL_DIAG_ASSERT_MSG(theArgs.get() != nullptr, "theArgs.get() != nullptr");
    for (zqSize i = 0; i < n; ++i) zqSetCell(theArgs.get(), i, arguments_[i].toZqArray().release());
    return theArgs;
}

// Replaces the stack, while the push variants append to it.
void Warning::setStack(const zqArray_tag* pStackStructArray) { stack_ = zqArrayToStack(pStackStructArray); }

void Warning::pushStack(const Stack& frames) { stack_.insert(stack_.end(), frames.begin(), frames.end()); }

void Warning::pushStackAsZqArray(const zqArray_tag* pStackStructArray) { pushStack(zqArrayToStack(pStackStructArray)); }

matrix::unique_zqarray_ptr Warning::getStackAsZqArray() const { return stackToZqArray(stack_); }

void Warning::timestamp() {
    double v[6] = {};
    utWallClock(&v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    // Cuts the seconds down to whole milliseconds, so 12.3456 becomes 12.345.
    const double seconds = std::floor(v[5] * 1000) / 1000;
    time_ = toDateNumber(v[0], v[1], v[2], v[3], v[4], seconds);
}

double Warning::toDateNumber(double year, double month, double day, double hour, double minute, double second) {
    // Must come before the range checks, which would throw a size error for NaN or infinity.
    for (double v : {year, month, day, hour, minute, second})
        if (!std::isfinite(v)) return negativeQuietNaN();
    if (!inInt32Range(month)) throwSizeError();
    // 64 bits keep the subtraction from overflowing at the smallest 32-bit month.
    const std::int64_t m = static_cast<std::int64_t>(month) - 1;
    int index = static_cast<int>(m);
    if (m < 0) {
        // Months below 1 count as January of the same year.
        index = 0;
    } else if (m > 11) {
        // Surplus months carry into the year: month 14 gives m = 13, so one year is added and
        // index 1 is February.
        year += static_cast<double>(m / 12);
        index = static_cast<int>(m % 12);
    }
    // Looked up after the carry, because the final year decides whether it is a leap year.
    const int* table = cumulativeDaysTable(year);
    // Whole days are summed before the fraction is added. Noon on 1 March 2024 gives 739251 + 60 +
    // 1 + 0.5 = 739312.5.
    return (hour * 3600 + minute * 60 + second) / 86400 + ((daysBeforeYear(year) + table[index]) + day);
}

bool Warning::operator==(const Warning& other) const {
    // A NaN time makes a warning unequal even to itself.
    return time_ == other.time_ && wasDisabled_ == other.wasDisabled_ && identifier_ == other.identifier_ &&
           stack_ == other.stack_ && arguments_ == other.arguments_ && format_ == other.format_ &&
           message_ == other.message_;
}

bool Warning::operator<(const Warning& other) const {
    if (!(time_ == other.time_)) return time_ < other.time_;
    // With equal times, enabled warnings sort before disabled ones.
    if (wasDisabled_ != other.wasDisabled_) return !wasDisabled_;
    if (int c = identifier_.compare(other.identifier_)) return c < 0;
    // Compared frame by frame; a stack that is a prefix of the other sorts first.
    if (stack_ != other.stack_) return lexicographicLess(stack_, other.stack_);
    if (arguments_ != other.arguments_) return lexicographicLess(arguments_, other.arguments_);
    if (int c = format_.compare(other.format_)) return c < 0;
    return message_.compare(other.message_) < 0;
}

template <class Archive>
void Warning::serializeImpl(Archive& ar, unsigned int version) {
    using boost::serialization::make_nvp;
    // The order and names of these fields are the archive format, for saving and loading alike.
    ar& make_nvp("identifier", identifier_);
    ar& make_nvp("format", format_);
    archive::vectorField(ar, "arguments", arguments_);
    ar& make_nvp("message", message_);
    archive::vectorField(ar, "stack", stack_);
    archive::boolField(ar, "wasDisabled", wasDisabled_);
    ar& make_nvp("datenum", time_);
    archive::checkVersion(version);
}

TRELVO_DEFINE_SERIALIZE_EXPLICIT(Warning)

}  // namespace trelvo::lang::diagnostic
