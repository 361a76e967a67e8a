#pragma once
// The path-like name the manifests give a port or a storage (App/Port/kvs).
// Taken as it is: no check of its form.

#include <string>
#include <utility>

#include <ara/core/result.h>
#include <ara/core/string_view.h>

namespace ara::core {

class InstanceSpecifier {
public:
    explicit InstanceSpecifier(StringView metaModelIdentifier)
        : text_(metaModelIdentifier.data(), static_cast<std::size_t>(metaModelIdentifier.size())) {}
    explicit InstanceSpecifier(std::string metaModelIdentifier) : text_(std::move(metaModelIdentifier)) {}
    explicit InstanceSpecifier(const char* metaModelIdentifier) : InstanceSpecifier(StringView(metaModelIdentifier)) {}

    static Result<InstanceSpecifier> Create(StringView metaModelIdentifier) {
        return Result<InstanceSpecifier>(InstanceSpecifier(metaModelIdentifier));
    }

    StringView ToString() const noexcept { return StringView(text_); }

    bool operator==(const InstanceSpecifier& other) const noexcept { return text_ == other.text_; }
    bool operator!=(const InstanceSpecifier& other) const noexcept { return text_ != other.text_; }
    bool operator<(const InstanceSpecifier& other) const noexcept { return text_ < other.text_; }

private:
    std::string text_;
};

}  // namespace ara::core
