// extension_host_run MODULE [DESCRIPTION]: loads an extension module, prints
// the versions it reports, calls it with the inputs of a JSON description
// (a file, or standard input when omitted or "-") and prints each output in
// canonical form, or the error that ended the call:
//
//   versions 1573376 134217728
//   output 1: double[1x4]{...}
//   error [Quiverant:ChecksumError] MD5 can not handle sparse arrays.
//
// Exit status 0 when the call ran (an error of the function is a result),
// 2 for a bad command line, a module that does not load or a bad
// description.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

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
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: extension_host_run MODULE [DESCRIPTION|-]\n");
        return 2;
    }
    try {
        extension_host::CallDescription call = extension_host::parseDescription(readAll(argc == 3 ? argv[2] : "-"));
        extension_host::ExtensionModule module(argv[1]);
        auto [release, api] = module.versions();
        std::printf("versions %u %u\n", static_cast<unsigned>(release), static_cast<unsigned>(api));
        std::vector<const zqArray_tag*> inputs;
        for (const auto& in : call.inputs) inputs.push_back(in.get());
        extension_host::CallResult r = module.call(call.nlhs, inputs);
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
