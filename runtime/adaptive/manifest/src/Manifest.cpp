#include <ara/manifestreader/manifest.h>

#include <fstream>
#include <iterator>
#include <locale>
#include <sstream>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <ara/core/posix_error_domain.h>

namespace ara::manifestreader {

namespace {

// The JSON reader recurses once per nesting level; far deeper than any
// generated manifest, input is refused before it can exhaust the stack. The
// same limit as the service runtime's manifest reader.
constexpr int kMaxNesting = 512;

void checkNesting(const std::string& text, const std::string& path) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (const char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > kMaxNesting) throw boost::property_tree::json_parser_error("nesting too deep", path, 0);
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
}

}  // namespace

Manifest::Manifest(const std::string& path) : path_(path), tree_(std::make_unique<boost::property_tree::ptree>()) {
    std::ifstream file(path_, std::ios::binary);
    if (!file) throw boost::property_tree::json_parser_error("cannot open file", path_, 0);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    checkNesting(text, path_);
    std::istringstream in(text);
    in.imbue(std::locale());
    boost::property_tree::read_json(in, *tree_);
}

Manifest::~Manifest() = default;

ara::core::Result<std::unique_ptr<Manifest>> OpenManifest(ara::core::StringView path) {
    using R = ara::core::Result<std::unique_ptr<Manifest>>;
    try {
        return R(std::make_unique<Manifest>(std::string(path.data(), static_cast<std::size_t>(path.size()))));
    } catch (...) {
        // Whatever the cause, callers see "No such file or directory".
        return R(ara::core::ErrorCode(2, ara::core::GetPosixErrorDomain(), 0));
    }
}

}  // namespace ara::manifestreader
