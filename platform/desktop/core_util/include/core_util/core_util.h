#pragma once
// The host's core utilities: the wall clock as calendar values and the check
// of message identifiers.
//
//   double y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
//   utWallClock(&y, &mo, &d, &h, &mi, &s);   // local time, s with milliseconds

#include <optional>
#include <string_view>

// Fills year, month (1 to 12), day, hour, minute and second (with its
// fraction) of the present local time, or the values a test set.
void utWallClock(double* year, double* month, double* day, double* hour, double* minute, double* second);

// True for identifiers of at least two colon-separated parts, each a letter
// followed by letters, digits and underscores ("TRELVO:legacy:p64bitsize").
bool utIsValidMessageIdentifier(std::string_view identifier);

namespace core_util::test {

// The six values utWallClock answers from now on (process-wide); nullopt
// goes back to the real clock.
struct WallClockValues {
    double year, month, day, hour, minute, second;
};
void setWallClock(std::optional<WallClockValues> values);

}  // namespace core_util::test
