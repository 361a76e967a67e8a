#pragma once
// The video-writer converter plug-in: generated code (the client) hands one
// frame at a time as a list of named properties, the kit's video-writer
// device takes it as a video::DataBuffer. Writing only.
//
//   void* lib = dlopen("libframe_sink_converter.so", RTLD_NOW);
//   auto create = reinterpret_cast<writer::CreateConverterFunction>(dlsym(lib, "createConverter"));
//   asyncioplugin::interfaces::converter::IConverter* converter = nullptr;
//   create(&converter);                                  // returns 1
//   writer::CoderPropertyList frame{{"Height", &h}, {"Width", &w}, {"NumBands", &b}, {"Data", &d}};
//   auto* buffer = converter->convertDataFromClient(&frame);   // takes d's array
//   ...; buffer->destroy(); converter->destroy();
//
// Contract failures (a list that is not exactly Height, Width, NumBands and
// Data as TPointerProperty<double> of one element each and a
// TPointerProperty<unsigned char>; a dimension that is negative, not finite,
// 2^64 or more; a frame size that overflows 64 bits; a Data array with fewer
// elements than the frame size; any call towards the client's data; a
// property class the direction does not take) raise
// asyncioplugin::interfaces::ContractFailure and change nothing. The
// converter holds no state: calls may run on several threads, but one list
// is converted by one thread, once, since its Data array moves into the
// buffer (the Data property is left with no array and a count of 0).

#include <map>
#include <string>

#include "asyncioplugin/interfaces/IPropertyInfo.h"
#include "asyncioplugin/interfaces/converter/IConverter.h"

namespace writer {

// The client's side of one frame: name (exact case) to property.
using CoderPropertyList = std::map<std::string, asyncioplugin::interfaces::IPropertyInfo*>;

// The plug-in's entry point: stores a new converter in *out, returns 1.
using CreateConverterFunction = int (*)(asyncioplugin::interfaces::converter::IConverter** out);

}  // namespace writer
