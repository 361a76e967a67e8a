// Saves and loads 10 000 stack frames and 1 000 warning events in each
// archive kind, next to Boost.Serialization of plain structs with the same
// fields in the same kind (the floor). Each run is one save and one load.
//   build/desktop/events/session_events_bench --benchmark_min_time=0.2
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include <boost/serialization/array.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/variant.hpp>
#include <boost/serialization/vector.hpp>

#include "../tests/Archives.h"
#include "fl/i18n/utf.h"
#include "trelvo/lang/diagnostic/IssuedWarningEvent.h"

namespace {

using trelvo::lang::PrintfArgument;
using trelvo::lang::StackFrame;
using trelvo::lang::diagnostic::IssuedWarningEvent;
using trelvo::lang::diagnostic::Warning;
using trelvo::lang::test::Kind;

constexpr std::size_t kFrames = 10000;
constexpr std::size_t kEvents = 1000;

// A 16-bit text as the floor stores it: its units in typed archives, UTF-8
// in polymorphic ones (what the library's field lists store).
struct PlainText {
    std::u16string text;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        // Boost's archives have no overload for char16_t, so the units travel as unsigned short.
        // One body serves both directions: on saving, the assignment puts back the same text; on
        // loading, the vector has been replaced by what was read.
        std::vector<unsigned short> units(text.begin(), text.end());
        ar& boost::serialization::make_nvp("units", units);
        text.assign(units.begin(), units.end());
    }
    // As non-templates, this overload and the next win over the template when the archive is one
    // of the polymorphic interfaces, so no caller has to choose.
    void serialize(boost::archive::polymorphic_oarchive& ar, const unsigned int) {
        ar << fl::i18n::ustring_to_utf8(text);
    }
    void serialize(boost::archive::polymorphic_iarchive& ar, const unsigned int) {
        std::string utf8;
        ar >> utf8;
        text = fl::i18n::utf8_to_ustring(utf8);
    }
};

// The fields go out in a fixed order under fixed names. Saving and loading share this one
// function, so the two cannot drift apart.
struct PlainFrame {
    PlainText file, name;
    unsigned int line = 0;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        using boost::serialization::make_nvp;
        ar& make_nvp("file", file);
        ar& make_nvp("name", name);
        ar& make_nvp("line", line);
    }
};

// Stands in for a warning event with everything nested inside it, so the floor pays for the same
// strings, arguments and stack frames as the library's class.
struct PlainEvent {
    std::uint64_t sequence = 0;
    std::array<std::uint8_t, 16> requestId{};
    std::string identifier;
    PlainText format;
    std::vector<boost::variant<int, unsigned int, long, unsigned long, double, std::string>> arguments;
    PlainText message;
    std::vector<PlainFrame> stack;
    bool wasDisabled = false;
    double datenum = 0;
    template <class Archive>
    void serialize(Archive& ar, const unsigned int) {
        using boost::serialization::make_nvp;
        ar& make_nvp("sequence", sequence);
        // The array goes out as exactly 16 elements without a stored count, so its size is part of
        // the format.
        ar& make_nvp("requestId", boost::serialization::make_array(requestId.data(), requestId.size()));
        ar& make_nvp("identifier", identifier);
        ar& make_nvp("format", format);
        ar& make_nvp("arguments", arguments);
        ar& make_nvp("message", message);
        ar& make_nvp("stack", stack);
        ar& make_nvp("wasDisabled", wasDisabled);
        ar& make_nvp("datenum", datenum);
    }
};

std::u16string fileOf(std::size_t i) {
    // The letter repeats every 26 files: 0 gives modulea.m, 25 modulez.m and 26 modulea.m again.
    return u"/home/user/project/src/module" + std::u16string(1, u'a' + i % 26) + u".m";
}

std::vector<StackFrame> frames(std::size_t n) {
    std::vector<StackFrame> out;
    const std::u16string name = u"functionName";
    for (std::size_t i = 0; i < n; ++i) out.push_back(StackFrame(fileOf(i), name, unsigned(i)));
    return out;
}

// Must produce the same files, names and line numbers as frames(), or the two measurements no
// longer compare.
std::vector<PlainFrame> plainFrames(std::size_t n) {
    std::vector<PlainFrame> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back({{fileOf(i)}, {u"functionName"}, unsigned(i)});
    return out;
}

// The texts, the arguments 42 and "x", the three frames and the date number are repeated in
// plainEvents(); change both together.
Warning warning() {
    return Warning(
        "TRELVO:demo:Benchmark", u"Value %d of %s",
        {PrintfArgument(PrintfArgument::Value(42)), PrintfArgument(PrintfArgument::Value(std::u16string(u"x")))},
        u"Value 42 of x", frames(3), false, 739312.25);
}

std::vector<IssuedWarningEvent> events(std::size_t n) {
    std::vector<IssuedWarningEvent> out;
    for (std::size_t i = 0; i < n; ++i) out.emplace_back(IssuedWarningEvent::IDType{1, 2, 3}, warning());
    return out;
}

std::vector<PlainEvent> plainEvents(std::size_t n) {
    PlainEvent e;
    e.requestId = {1, 2, 3};
    e.identifier = "TRELVO:demo:Benchmark";
    e.format.text = u"Value %d of %s";
    e.arguments = {42, std::string("x")};
    e.message.text = u"Value 42 of x";
    e.stack = plainFrames(3);
    e.datenum = 739312.25;
    // All n events are copies of one, with sequence left at 0 and wasDisabled at false.
    return std::vector<PlainEvent>(n, e);
}

template <class T>
void roundTrip(benchmark::State& state, const std::vector<T>& items) {
    // The benchmark's argument is the archive kind as a number, cast without a check, so the
    // ranges registered below must stay within the values of Kind.
    const Kind kind = Kind(state.range(0));
    std::size_t bytes = 0;
    // Only the body of this loop is timed; the items were built by the caller beforehand. Each
    // pass saves afresh and loads what it has just saved.
    for (auto _ : state) {
        const std::string saved = trelvo::lang::test::save(kind, items);
        auto back = trelvo::lang::test::load<std::vector<T>>(kind, saved);
        // Keeps the optimizer from dropping a load whose result is not used otherwise.
        benchmark::DoNotOptimize(back.data());
        bytes = saved.size();
    }
    state.SetLabel(trelvo::lang::test::name(kind));
    // Each pass counts the archive's size once although it is both written and read, so the rate
    // is for a full round trip.
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes));
    // Divides by the number of items, so the list must not be empty.
    state.counters["bytes_per_item"] = double(bytes) / double(items.size());
}

// The list is built while the arguments are evaluated, before the timed loop starts. Each pair of
// functions differs only in the type of its items.
void Frames_Library(benchmark::State& s) { roundTrip(s, frames(kFrames)); }
void Frames_PlainFloor(benchmark::State& s) { roundTrip(s, plainFrames(kFrames)); }
void WarningEvents_Library(benchmark::State& s) { roundTrip(s, events(kEvents)); }
void WarningEvents_PlainFloor(benchmark::State& s) { roundTrip(s, plainEvents(kEvents)); }

// DenseRange includes both ends, so 0 to 5 registers six runs, one for each number that roundTrip
// casts to a Kind.
BENCHMARK(Frames_Library)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(Frames_PlainFloor)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(WarningEvents_Library)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);
BENCHMARK(WarningEvents_PlainFloor)->DenseRange(0, 5)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
