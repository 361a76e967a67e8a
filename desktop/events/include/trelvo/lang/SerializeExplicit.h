#pragma once
// The eight archive kinds every serializable class of the library supports,
// and the declarations each class adds: the serialize hook Boost calls, one
// exported serializeExplicit per archive kind, and the field list
// serializeImpl, defined and instantiated inside the library.
//
// Typed xml, text and binary archives store 16-bit strings as vectors of
// their units; polymorphic archives store them as UTF-8. Read an archive back
// through the same family (typed or polymorphic) that wrote it.

namespace boost::archive {
class xml_oarchive;
class xml_iarchive;
class text_oarchive;
class text_iarchive;
class binary_oarchive;
class binary_iarchive;
class polymorphic_oarchive;
class polymorphic_iarchive;
}  // namespace boost::archive

#define TRELVO_SERIALIZE_EXPLICIT_DECLARATIONS                                              \
public:                                                                                     \
    template <class Archive>                                                                \
    void serialize(Archive& ar, const unsigned int version) {                               \
        serializeExplicit(ar, version);                                                     \
    }                                                                                       \
    void serializeExplicit(boost::archive::xml_oarchive& ar, unsigned int version);         \
    void serializeExplicit(boost::archive::xml_iarchive& ar, unsigned int version);         \
    void serializeExplicit(boost::archive::text_oarchive& ar, unsigned int version);        \
    void serializeExplicit(boost::archive::text_iarchive& ar, unsigned int version);        \
    void serializeExplicit(boost::archive::binary_oarchive& ar, unsigned int version);      \
    void serializeExplicit(boost::archive::binary_iarchive& ar, unsigned int version);      \
    void serializeExplicit(boost::archive::polymorphic_oarchive& ar, unsigned int version); \
    void serializeExplicit(boost::archive::polymorphic_iarchive& ar, unsigned int version); \
    template <class Archive>                                                                \
    void serializeImpl(Archive& ar, unsigned int version)
