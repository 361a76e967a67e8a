#pragma once
// Engine-instance identifiers of the current context.
//
//   boost::optional<QelID> id = hxutil::contextmgr::ContextRegistry::getQelID();

#include <boost/optional.hpp>
#include <cstddef>

namespace hxutil::contextmgr {

// An engine-instance identifier; ordered by value.
class QelID {
public:
    constexpr explicit QelID(std::size_t value) : value_(value) {}
    constexpr std::size_t getQelIDAsSize_t() const { return value_; }
    friend constexpr bool operator==(QelID a, QelID b) { return a.value_ == b.value_; }
    friend constexpr bool operator<(QelID a, QelID b) { return a.value_ < b.value_; }

private:
    std::size_t value_;
};

namespace v1 {
// The engine the product itself runs, and the identifier of no engine.
constexpr QelID BlessedQelID{1};
constexpr QelID UndefinedQelID{0};
}  // namespace v1

class ContextRegistry {
public:
    // The identifier of the calling context's engine; none until set.
    static boost::optional<QelID> getQelID();
    static void setQelID(boost::optional<QelID> id);
};

}  // namespace hxutil::contextmgr
