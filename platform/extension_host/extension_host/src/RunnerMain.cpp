// extension_host_run [--function NAME] MODULE [DESCRIPTION]: loads an
// extension module, prints the versions it reports, calls it with the
// inputs of a JSON description (a file, or standard input when omitted or
// "-") and prints each output in canonical form, or the error that ended
// the call:
//
//   versions 1573376 134217728
//   output 1: double[1x4]{...}
//   error [Quiverant:ChecksumError] MD5 can not handle sparse arrays.
//
// With --function it calls that built-in function of the library instead
// (a qualified name such as addons::getFolderToInstall, see
// BuiltinFunction) and prints no versions.
//
// Exit status 0 when the call ran (an error of the function is a result),
// 2 for a bad command line, a module that does not load or a bad
// description.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "extension_host/Description.h"
#include "extension_host/ExtensionModule.h"

namespace {

std::string readAll(const std::string& path) {
    if (path == "-") return std::string(std::istreambuf_iterator<char>(std::cin), {});
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::string function;
    if (args.size() >= 2 && args[0] == "--function") {
        function = args[1];
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty() || args.size() > 2 || (args[0].rfind("--", 0) == 0)) {
        std::fprintf(stderr, "usage: extension_host_run [--function NAME] MODULE [DESCRIPTION|-]\n");
        return 2;
    }
    try {
        extension_host::CallDescription call =
            extension_host::parseDescription(readAll(args.size() == 2 ? args[1] : "-"));
        std::vector<const zqArray_tag*> inputs;
        for (const auto& in : call.inputs) inputs.push_back(in.get());
        extension_host::CallResult r;
        if (function.empty()) {
            extension_host::ExtensionModule module(args[0]);
            auto [release, api] = module.versions();
            std::printf("versions %u %u\n", static_cast<unsigned>(release), static_cast<unsigned>(api));
            r = module.call(call.nlhs, inputs);
        } else {
            extension_host::BuiltinFunction builtin(args[0], function);
            r = builtin.call(call.nlhs, inputs);
        }
        if (r.failed) {
            std::printf("error [%s] %s\n", r.errorId.c_str(), r.errorText.c_str());
            return 0;
        }
        for (std::size_t i = 0; i < r.outputs.size(); ++i)
            std::printf("output %zu: %s\n", i + 1, extension_host::toText(r.outputs[i].get()).c_str());
        return 0;
    } catch (const extension_host::DescriptionError& e) {
        std::fprintf(stderr, "extension_host_run: bad description: %s\n", e.what());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "extension_host_run: %s\n", e.what());
    }
    return 2;
}
