#pragma once
// A message identifier as the suite's message catalogues know it: the
// catalogue (component and area in colon form, for example "TRELVO:string"),
// the key of the message in that catalogue, and the values of the message's
// holes in order.
//
//   resource_core::BaseMsgID id("TRELVO:string", "MissingNotSupported");
//   id.addArgument(std::string("detail"));

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fl/ustring.h"

namespace resource_core {

class BaseMsgID {
public:
    // One hole value: 8-bit text, UTF-16 text or a plain number or flag.
    using Argument = std::variant<std::string, fl::ustring, std::int64_t, std::uint64_t, double, bool>;

    BaseMsgID() = default;
    BaseMsgID(std::string catalogue, std::string key) : catalogue_(std::move(catalogue)), key_(std::move(key)) {}
    BaseMsgID(std::string catalogue, std::string key, std::vector<Argument> arguments)
        : arguments_(std::move(arguments)), catalogue_(std::move(catalogue)), key_(std::move(key)) {}
    virtual ~BaseMsgID() = default;
    BaseMsgID(const BaseMsgID&) = default;
    BaseMsgID& operator=(const BaseMsgID&) = default;

    const std::string& catalogue() const { return catalogue_; }
    const std::string& key() const { return key_; }
    const std::vector<Argument>& arguments() const { return arguments_; }
    void addArgument(Argument value) { arguments_.push_back(std::move(value)); }

private:
    std::vector<Argument> arguments_;
    std::string catalogue_;
    std::string key_;
};

}  // namespace resource_core
