#pragma once
// Deserialisers by wire-format name and result type, shared by the node's
// handlers (safe to read from many threads while another registers).
//
//   SerialisationCatalogue catalogue;
//   catalogue.registerDeserialiser<boost::uuids::uuid>("binary", &deserialiseUuid);
//   auto d = catalogue.getDeserialiser<boost::uuids::uuid>("binary");
//   if (d) auto id = d(bytes);
//
// getDeserialiser throws std::invalid_argument "Wire formats not specified"
// for an empty name and gives an empty Deserialiser when nothing is
// registered for the name and type; calling an empty one throws
// std::runtime_error "Attempt to invoke an invalid deserialiser - no
// deserialising function set". A deserialiser's own errors pass through.

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace agent::spf::serialisation {

using Bytes = std::vector<std::uint8_t>;

template <typename T>
class Deserialiser {
public:
    using Function = std::function<T(const Bytes&)>;

    Deserialiser() = default;
    explicit Deserialiser(Function f) : function_(std::move(f)) {}

    explicit operator bool() const { return static_cast<bool>(function_); }
    T operator()(const Bytes& bytes) const {
        if (!function_)
            throw std::runtime_error("Attempt to invoke an invalid deserialiser - no deserialising function set");
        return function_(bytes);
    }

private:
    Function function_;
};

class SerialisationCatalogue {
public:
    // Replaces an earlier deserialiser of the same name and type; throws
    // "Wire formats not specified" for an empty name.
    template <typename T>
    void registerDeserialiser(const std::string& wireFormat, std::function<T(const Bytes&)> f) {
        checkName(wireFormat);
        std::unique_lock lock(mutex_);
        entries_[{wireFormat, std::type_index(typeid(T))}] = typename Deserialiser<T>::Function(std::move(f));
    }

    template <typename T>
    Deserialiser<T> getDeserialiser(const std::string& wireFormat) const {
        checkName(wireFormat);
        std::shared_lock lock(mutex_);
        auto it = entries_.find({wireFormat, std::type_index(typeid(T))});
        if (it == entries_.end()) return {};
        return Deserialiser<T>(std::any_cast<typename Deserialiser<T>::Function>(it->second));
    }

private:
    static void checkName(const std::string& wireFormat) {
        if (wireFormat.empty()) throw std::invalid_argument("Wire formats not specified");
    }

    mutable std::shared_mutex mutex_;
    std::map<std::pair<std::string, std::type_index>, std::any> entries_;
};

}  // namespace agent::spf::serialisation
