#pragma once
// The base of every event the host's event manager carries. An event has a
// kind (its qualified name) and is also of each kind it derives from.
//
//   class PreShutdownEvent : public foundation::eventmgr::BaseEvent {
//   public:
//       PreShutdownEvent() : BaseEvent("hxutil::qelshutdown::PreShutdownEvent") {}
//   };
//   event.isKindOf("hxutil::qelshutdown::PreShutdownEvent");  // true
//
// Events that travel between processes are built from a type information
// (TypeInformation.h), whose type names give the kinds, and are saved and
// loaded with Boost.Serialization through BaseEvent pointers (class version
// 3, export key "foundation::eventmgr::BaseEvent"). The base's own field is
// its "sequence" number, which publishers may set and loading restores.

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include <boost/serialization/access.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/version.hpp>
#include <boost/shared_ptr.hpp>

#include "foundation/eventmgr/TypeInformation.h"

namespace foundation::eventmgr {

class BaseEvent {
public:
    // baseKinds: the kinds this one derives from, nearest first.
    explicit BaseEvent(std::string kind, std::vector<std::string> baseKinds = {});
    // The kinds are the type names (UTF-16 narrowed unit by unit). Throws
    // std::invalid_argument for a null type information.
    explicit BaseEvent(const boost::shared_ptr<TypeInformation>& typeInformation);
    // Shares the source's type information.
    BaseEvent(const BaseEvent& other);
    BaseEvent& operator=(const BaseEvent&) = delete;
    virtual ~BaseEvent();

    // A heap copy of the whole event; the caller owns it.
    virtual BaseEvent* clone() const;
    virtual bool canBeSerialized() const;
    // Writes the kind and the sequence number.
    virtual void fillStream(std::ostream& out) const;
    // Whether clients in the desktop language may receive the event.
    virtual bool isTRELVOClientsAllowed() const;

    const std::string& kind() const { return kind_; }
    // True for the event's own kind and the kinds it derives from.
    bool isKindOf(const std::string& kind) const;
    // Null for events made from a kind text.
    const boost::shared_ptr<TypeInformation>& getTypeInformation() const { return typeInformation_; }
    std::uint64_t sequence() const { return sequence_; }
    void setSequence(std::uint64_t sequence) { sequence_ = sequence; }

private:
    friend class boost::serialization::access;
    BaseEvent();
    template <class Archive>
    void serialize(Archive& ar, const unsigned int /*version*/) {
        ar& boost::serialization::make_nvp("sequence", sequence_);
    }

    std::string kind_;
    std::vector<std::string> baseKinds_;
    boost::shared_ptr<TypeInformation> typeInformation_;
    std::uint64_t sequence_ = 0;
};

}  // namespace foundation::eventmgr

BOOST_CLASS_VERSION(foundation::eventmgr::BaseEvent, 3)
BOOST_CLASS_EXPORT_KEY2(foundation::eventmgr::BaseEvent, "foundation::eventmgr::BaseEvent")
