// Arbitrary bytes through every decoder of the directory protocol; only
// std::exception (avro::Exception or a failed status) may leave a decoder.
#include <cstddef>
#include <cstdint>
#include <exception>

#include "agent/directoryinterfaces/Serialisation.h"

using namespace agent::directoryinterfaces::serialisation;

namespace {
// Runs one decoder call and swallows what it may throw. Anything not derived from std::exception
// passes through, which ends the fuzz run and so reports the input.
template <typename F>
void guarded(F f) {
    try {
        f();
    } catch (const std::exception&) {
    }
}
}  // namespace

// Each decoder gets a guard of its own, so one that rejects the bytes early does not keep the
// later ones from seeing the same input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Message m(data, size);
    auto v = m.makeView();
    // Needed only to satisfy the request decoders' signature; they never write it, and its value
    // is not looked at afterwards.
    int status = 0;
    guarded([&] { registration::DeserialiseRequest(status, v); });
    guarded([&] { deregistration::DeserialiseRequest(status, v); });
    guarded([&] { findinstances::DeserialiseRequest(status, v); });
    guarded([&] { findinstancesmetadata::DeserialiseRequest(status, v); });
    guarded([&] { updateproperties::DeserialiseRequest(status, v); });
    guarded([&] { removeproperties::DeserialiseRequest(status, v); });
    guarded([&] { lookup::DeserialiseRequest(status, v); });
    guarded([&] { registerforcallbacks::DeserialiseRequest(status, v); });
    guarded([&] { deregisterfromcallbacks::DeserialiseRequest(status, v); });
    guarded([&] { registerforcallbacksretrospective::DeserialiseRequest(status, v); });
    guarded([&] { registration::DeserialiseResponse(v); });
    guarded([&] { findinstances::DeserialiseResponse(v); });
    guarded([&] { lookup::DeserialiseResponse(v); });
    guarded([&] { registerforcallbacks::DeserialiseResponse(v); });
    guarded([&] { notifications::deserialise(v); });
    return 0;
}
