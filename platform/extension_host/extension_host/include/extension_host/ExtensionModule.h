#pragma once
// Loads an extension module as the desktop host does, calls its entry point
// with host arrays and turns the outcome into text: the outputs in the
// canonical form below, or the identifier and text of the error that ended
// the call.
//
//   extension_host::ExtensionModule md5(path);      // throws when it cannot load
//   extension_host::CallResult r = md5.call(1, {input.get()});
//   if (r.failed) std::cout << r.errorId << ": " << r.errorText;
//
// Canonical form of an array (toText):
//   char row:  'text' (units outside printable ASCII as \uXXXX)
//   other:     <class>[<d1>x<d2>...]{e1,e2,...} in linear order, numbers
//              with %.17g (integers exactly), logical as 0/1, char of other
//              shapes as units; complex elements as re+imi
//   cell:      cell[...]{<slot>,...}, an unset slot as <unset>
//   struct:    struct[...](f1,f2){<slot>,...} element by element, fields in
//              order within each element
//   string:    string[...]{"text",<missing>}
//   sparse:    the prefix "sparse " before the class
//   other opaque values: <class name>[...]
// A null array prints as <null>.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zq/zq.h"

namespace extension_host {

struct CallResult {
    bool failed = false;
    std::string errorId;  // host errors: the identifier; other exceptions: their kind
    std::string errorText;
    std::vector<matrix::unique_zqarray_ptr> outputs;  // nlhs slots, null where unset
};

class ExtensionModule {
public:
    // Loads the module and finds zovFunction and zovfilerequiredapiversion;
    // std::runtime_error with the loader's text when either fails.
    explicit ExtensionModule(const std::string& path);
    ~ExtensionModule();
    ExtensionModule(const ExtensionModule&) = delete;
    ExtensionModule& operator=(const ExtensionModule&) = delete;

    // Host release and API version the module reports.
    std::pair<std::uint32_t, std::uint32_t> versions() const;
    // Calls zovFunction with nlhs output slots; host errors and
    // message-identified or standard exceptions become a failed result
    // (outputs dropped).
    CallResult call(int nlhs, const std::vector<const zqArray_tag*>& inputs) const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

// A built-in function of a library, called as the language's built-in
// function table calls it.
//
//   extension_host::BuiltinFunction f(path, "addons::getFolderToInstall");
//   extension_host::CallResult r = f.call(1, {});
//
// A qualified C++ name is found with the host's signature, with plain
// output slots or, failing that, with owning ones
// (matrix::unique_zqarray_ptr); a name without "::" is taken as the
// exported symbol. std::runtime_error when the library does not load or
// the function is not there.
class BuiltinFunction {
public:
    BuiltinFunction(const std::string& path, const std::string& name);
    ~BuiltinFunction();
    BuiltinFunction(const BuiltinFunction&) = delete;
    BuiltinFunction& operator=(const BuiltinFunction&) = delete;

    // As ExtensionModule::call.
    CallResult call(int nlhs, const std::vector<const zqArray_tag*>& inputs) const;

private:
    struct Handle;
    std::unique_ptr<Handle> handle_;
};

std::string toText(const zqArray_tag* array);

}  // namespace extension_host
