#pragma once
// The extension-function interface of the desktop host: the two entry points
// every extension module exports, the versions they report, and the error
// calls that end a call with the host's error.
//
//   ZOV_EXPORT void zovFunction(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag* prhs[]) {
//       if (nrhs != 1) zovErrMsgTxt("One input required.");
//       ...
//   }
//
// The error calls throw zqHostError (zq/zq.h); the host catches it where it
// called zovFunction, reports identifier and text, and drops the outputs.

#include <cstdint>

#include "zq/zq.h"

#if defined(_WIN32)
#define ZOV_EXPORT extern "C" __declspec(dllexport)
#else
#define ZOV_EXPORT extern "C" __attribute__((visibility("default")))
#endif

// The host release the modules are built for, and the host's extension API
// version; zovfilerequiredapiversion reports both.
inline constexpr std::uint32_t zovHostRelease = 0x00180200u;
inline constexpr std::uint32_t zovApiVersion = 134217728u;  // 0x08000000

using zovFunctionPtr = void (*)(int nlhs, zqArray_tag* plhs[], int nrhs, const zqArray_tag* prhs[]);
using zovVersionPtr = void (*)(std::uint32_t* release, std::uint32_t* apiVersion);

// printf-style text; the identifier is kept as given (null counts as "").
[[noreturn]] void zovErrMsgIdAndTxt(const char* identifier, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
// The text as given, with an empty identifier.
[[noreturn]] void zovErrMsgTxt(const char* text);

// What every module's zovfilerequiredapiversion writes.
inline void zovWriteVersions(std::uint32_t* release, std::uint32_t* apiVersion) {
    if (release != nullptr) *release = zovHostRelease;
    if (apiVersion != nullptr) *apiVersion = zovApiVersion;
}
