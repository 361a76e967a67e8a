#include <ara/manifestreader/manifest.h>

#include <locale>

#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <ara/core/posix_error_domain.h>

namespace ara::manifestreader {

Manifest::Manifest(const std::string& path) : path_(path), tree_(std::make_unique<boost::property_tree::ptree>()) {
    boost::property_tree::read_json(path_, *tree_, std::locale());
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
