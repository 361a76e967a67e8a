#pragma once
// One warning issued by the language runtime: message identifier, printf
// format and arguments, formatted message, call stack, whether it was
// disabled when issued, and when it was issued as a date number (days since
// day 0 of the proleptic Gregorian calendar, 1 January of year 1 being 367,
// with the time of day as the fraction). Serializable in the eight archive
// kinds (export key "trelvo::lang::diagnostic::Warning", class version 1).
//
//   trelvo::lang::diagnostic::Warning w;
//   w.setIdentifier("TRELVO:demo:Unused");
//   w.timestamp();   // time from utWallClock, seconds cut to milliseconds
//
// The precondition failures below are fatal assertions (reported when the
// assertion gate answers true, otherwise execution goes on).

#include <string>
#include <vector>

#include <boost/serialization/export.hpp>
#include <boost/serialization/version.hpp>

#include "resource_core/BaseMsgID.h"
#include "trelvo/lang/PrintfArgument.h"
#include "trelvo/lang/SerializeExplicit.h"
#include "trelvo/lang/StackFrame.h"
#include "zq/zq.h"

namespace TRELVO::legacy_two_part {

// The legacy size error: a month or year outside the 32-bit signed range.
// Thrown as foundation::core::except::Exception<p64bitsize, std::exception, void>.
class p64bitsize : public resource_core::BaseMsgID {
public:
    p64bitsize() : BaseMsgID("TRELVO:legacy_two_part", "p64bitsize") {}
};

}  // namespace TRELVO::legacy_two_part

namespace trelvo::lang::diagnostic {

class Warning {
public:
    Warning() = default;
    // Takes every field as given; the identifier is not validated.
    Warning(std::string identifier, std::u16string format, std::vector<PrintfArgument> arguments,
            std::u16string message, Stack stack, bool wasDisabled, double time);

    const std::string& getIdentifier() const { return identifier_; }
    // A non-empty identifier must pass utIsValidMessageIdentifier (fatal
    // assertion "Invalid identifier specified: <identifier>").
    void setIdentifier(const std::string& identifier);
    const std::u16string& getFormat() const { return format_; }
    void setFormat(const std::u16string& format) { format_ = format; }
    const std::u16string& getMessage() const { return message_; }
    void setMessage(const std::u16string& message) { message_ = message; }

    const std::vector<PrintfArgument>& getArguments() const { return arguments_; }
    void setArguments(const std::vector<PrintfArgument>& arguments) { arguments_ = arguments; }
    // From a 0-by-0 or 1-by-N cell array. Fatal assertions: "pArgumentsCellArray
    // != nullptr", "Arguments must be a cell array.", "Arguments must be 2-D.",
    // "Arguments has a 1-row maximum.", "Arguments must be either 0x0 or 1xN
    // (where, N > 0).", and "pa != nullptr" for an unset cell.
    void setArguments(const zqArray_tag* pArgumentsCellArray);
    void pushArgumentAsZqArray(const zqArray_tag* pa);
    // A 0-by-0 cell array without arguments, else 1-by-N.
    matrix::unique_zqarray_ptr getArgumentsAsZqArray() const;

    const Stack& getStack() const { return stack_; }
    void setStack(const Stack& stack) { stack_ = stack; }
    void setStack(const zqArray_tag* pStackStructArray);
    // Appends after the present frames.
    void pushStack(const Stack& frames);
    void pushStackAsZqArray(const zqArray_tag* pStackStructArray);
    matrix::unique_zqarray_ptr getStackAsZqArray() const;

    double getTime() const { return time_; }
    void setTime(double time) { time_ = time; }
    // Sets the time to the wall clock's present time. Throws the legacy size
    // error (and leaves the time unchanged) for a month or year outside the
    // 32-bit signed range.
    void timestamp();
    bool getWasDisabled() const { return wasDisabled_; }
    void setWasDisabled(bool wasDisabled) { wasDisabled_ = wasDisabled; }

    // The date number of a calendar moment. Months above 12 carry into the
    // year, months below 1 count as January; days and times are taken as
    // they are. Any non-finite input gives a NaN; a month or year outside
    // the 32-bit signed range throws the legacy size error.
    static double toDateNumber(double year, double month, double day, double hour, double minute, double second);

    // Field by field; a NaN time is never equal.
    bool operator==(const Warning& other) const;
    bool operator!=(const Warning& other) const { return !(*this == other); }
    // By time, wasDisabled, identifier, stack, arguments, format, message.
    bool operator<(const Warning& other) const;

    TRELVO_SERIALIZE_EXPLICIT_DECLARATIONS;

private:
    std::string identifier_;
    std::u16string format_;
    std::vector<PrintfArgument> arguments_;
    std::u16string message_;
    Stack stack_;
    bool wasDisabled_ = false;
    double time_ = 0.0;
};

}  // namespace trelvo::lang::diagnostic

BOOST_CLASS_VERSION(trelvo::lang::diagnostic::Warning, 1)
BOOST_CLASS_EXPORT_KEY2(trelvo::lang::diagnostic::Warning, "trelvo::lang::diagnostic::Warning")
