#pragma once
// The arguments of a message: each one either a native value (in process)
// or the bytes of its serialised form (as it came from the transport; the
// metadata's wire-format names say how to read it).
//
//   GenericPayload p;
//   p.addNative(requestUuid);
//   p.addSerialised(agent::spf::serialisation::serialiseUuid(requestUuid));
//   auto id = p.get<boost::uuids::uuid>(0);
//
// get<T> throws std::runtime_error "GenericPayload empty at index N" for an
// index past the end or an empty native value, "GenericPayload type mismatch
// at index N" for a value of another type or a serialised argument, and
// "Polymorphic types are not supported with futures" for a polymorphic T.
// getSerialised throws the first and "GenericPayload argument is not
// serialised at index N" for a native one.

#include <any>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace agent::spf::core {

class GenericPayload {
public:
    using Bytes = std::vector<std::uint8_t>;

    template <typename T>
    void addNative(T value) {
        arguments_.emplace_back(std::any(std::move(value)));
    }
    // An empty native slot (a value that was never set).
    void addEmpty() { arguments_.emplace_back(std::any()); }
    void addSerialised(Bytes bytes) { arguments_.emplace_back(Serialised{std::move(bytes)}); }

    std::size_t size() const { return arguments_.size(); }
    bool empty() const { return arguments_.empty(); }
    // Throws "GenericPayload empty at index N" past the end.
    bool isSerialised(std::size_t index) const { return std::holds_alternative<Serialised>(at(index)); }

    template <typename T>
    T get(std::size_t index) const {
        if constexpr (std::is_polymorphic_v<T>) {
            throw std::runtime_error("Polymorphic types are not supported with futures");
        } else {
            const auto* native = std::get_if<std::any>(&at(index));
            if (native && !native->has_value()) throw std::runtime_error(emptyAt(index));
            const T* value = native ? std::any_cast<T>(native) : nullptr;
            if (!value) throw std::runtime_error("GenericPayload type mismatch at index " + std::to_string(index));
            return *value;
        }
    }

    const Bytes& getSerialised(std::size_t index) const;

private:
    struct Serialised {
        Bytes bytes;
    };
    using Argument = std::variant<std::any, Serialised>;

    const Argument& at(std::size_t index) const;
    static std::string emptyAt(std::size_t index);

    std::vector<Argument> arguments_;
};

}  // namespace agent::spf::core
