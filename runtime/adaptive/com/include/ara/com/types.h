#pragma once
// Types shared by the communication binding: the owning pointer through
// which samples travel and the instance identifiers of the manifests.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <ara/core/string_view.h>

namespace ara::com {

// Owns a sample (or a byte block, with an array type) handed to or returned by
// the binding; the receiver releases it.
template <typename T>
using SamplePtr = std::unique_ptr<T>;

// An instance identifier of the service-instance manifest, held as text.
class InstanceIdentifier {
public:
    // "NULL": what a specifier resolves to when the manifest names nothing for it.
    static const InstanceIdentifier Any;

    explicit InstanceIdentifier(ara::core::StringView value)
        : text_(value.data(), static_cast<std::size_t>(value.size())) {}
    explicit InstanceIdentifier(std::string value) : text_(std::move(value)) {}

    ara::core::StringView ToString() const noexcept { return ara::core::StringView(text_); }

    bool operator==(const InstanceIdentifier& other) const noexcept { return text_ == other.text_; }
    bool operator!=(const InstanceIdentifier& other) const noexcept { return text_ != other.text_; }
    bool operator<(const InstanceIdentifier& other) const noexcept { return text_ < other.text_; }

private:
    std::string text_;
};

using InstanceIdentifierContainer = std::vector<InstanceIdentifier>;

}  // namespace ara::com
