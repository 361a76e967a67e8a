#pragma once
// What the field lists share: the eight archive headers, the storage of
// 16-bit strings, vectors loaded without trusting the count the archive
// claims, the class-version check and the definitions of serializeExplicit.

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/polymorphic_iarchive.hpp>
#include <boost/archive/polymorphic_oarchive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/array_wrapper.hpp>
#include <boost/serialization/collection_size_type.hpp>
#include <boost/serialization/item_version_type.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/split_member.hpp>
#include <boost/archive/detail/polymorphic_iarchive_route.hpp>
#include <boost/mpl/empty.hpp>
#include <boost/mpl/front.hpp>
#include <boost/mpl/pop_front.hpp>
#include <boost/mpl/size.hpp>
#include <boost/serialization/throw_exception.hpp>
#include <boost/serialization/variant.hpp>
#include <boost/serialization/vector.hpp>
#include <boost/variant/get.hpp>

#include "fl/i18n/utf.h"
#include "trelvo/lang/ArchiveError.h"

namespace trelvo::lang::archive {

// Elements are read in slices of this many, so a count larger than the
// archive holds fails at the archive's end instead of allocating it.
inline constexpr std::size_t kLoadSlice = 4096;

template <class Archive, class T>
void loadBoundedVector(Archive& ar, std::vector<T>& v) {
    using boost::serialization::make_nvp;
    using Optimized = typename boost::serialization::use_array_optimization<Archive>::template apply<T>::type;
    boost::serialization::collection_size_type count(0);
    ar >> make_nvp("count", count);
    v.clear();
    if constexpr (Optimized::value) {
        for (std::size_t done = 0; done < count;) {
            const std::size_t n = std::min<std::size_t>(kLoadSlice, count - done);
            v.resize(done + n);
            ar >> boost::serialization::make_array<T, std::size_t>(v.data() + done, n);
            done += n;
        }
    } else {
        boost::serialization::item_version_type itemVersion(0);
        if (boost::serialization::library_version_type(3) < ar.get_library_version())
            ar >> make_nvp("item_version", itemVersion);
        v.reserve(std::min<std::size_t>(count, kLoadSlice));
        for (std::size_t i = 0; i < count; ++i) {
            T item;
            ar >> make_nvp("item", item);
            v.push_back(std::move(item));
            ar.reset_object_address(&v.back(), &item);
        }
    }
}

// A vector field: saved by Boost's vector support, loaded by
// loadBoundedVector from the same content.
template <class T>
class Bounded {
public:
    explicit Bounded(std::vector<T>& v) : v_(v) {}
    template <class Archive>
    void save(Archive& ar, unsigned int version) const {
        boost::serialization::save(ar, v_, version);
    }
    template <class Archive>
    void load(Archive& ar, unsigned int /*version*/) {
        loadBoundedVector(ar, v_);
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()

private:
    std::vector<T>& v_;
};

// Transfers a vector field under name.
template <class Archive, class T>
void vectorField(Archive& ar, const char* name, std::vector<T>& v) {
    Bounded<T> field(v);
    ar& boost::serialization::make_nvp(name, field);
}

// A bool field. Binary archives hold it as one raw byte, and a byte other
// than 0 or 1 is refused before it becomes a bool.
template <class Archive>
void boolField(Archive& ar, const char* name, bool& b) {
    ar& boost::serialization::make_nvp(name, b);
}

inline void loadBoolByte(unsigned char byte, bool& b) {
    if (byte > 1) throw ArchiveError("bool (expected 0 or 1): " + std::to_string(byte));
    b = byte == 1;
}

inline void boolField(boost::archive::binary_iarchive& ar, const char*, bool& b) {
    unsigned char byte = 0;
    ar.load_binary(&byte, 1);
    loadBoolByte(byte, b);
}

// Whether ar is a polymorphic archive over a binary one. The answer is kept
// for the archive class last asked about: the cast walks the archive's whole
// class tree, comparing type names, once per warning otherwise.
inline bool overBinary(boost::archive::polymorphic_iarchive& ar) {
    using BinaryRoute = boost::archive::detail::polymorphic_iarchive_route<boost::archive::binary_iarchive>;
    thread_local const std::type_info* lastType = nullptr;
    thread_local bool lastOverBinary = false;
    const std::type_info& type = typeid(ar);
    if (&type != lastType) {
        lastOverBinary = dynamic_cast<BinaryRoute*>(&ar) != nullptr;
        lastType = &type;
    }
    return lastOverBinary;
}

inline void boolField(boost::archive::polymorphic_iarchive& ar, const char* name, bool& b) {
    if (!overBinary(ar)) {
        ar >> boost::serialization::make_nvp(name, b);
        return;
    }
    unsigned char byte = 0;
    ar.load_binary(&byte, 1);
    loadBoolByte(byte, b);
}

// A variant field: saved by Boost's variant support, loaded from the same
// content with the alternative's index checked at both ends.
template <class Variant>
class CheckedVariant {
public:
    explicit CheckedVariant(Variant& v) : v_(v) {}
    template <class Archive>
    void save(Archive& ar, unsigned int version) const {
        boost::serialization::save(ar, v_, version);
    }
    template <class Archive>
    void load(Archive& ar, unsigned int version) {
        int which = 0;
        ar >> boost::serialization::make_nvp("which", which);
        if (which < 0 || which >= boost::mpl::size<typename Variant::types>::value)
            boost::serialization::throw_exception(
                boost::archive::archive_exception(boost::archive::archive_exception::unsupported_class_version));
        loadAlternative<typename Variant::types>(ar, which, version);
    }
    BOOST_SERIALIZATION_SPLIT_MEMBER()

private:
    template <class Types, class Archive>
    void loadAlternative(Archive& ar, int which, unsigned int version) {
        if constexpr (!boost::mpl::empty<Types>::value) {
            if (which == 0) {
                typename boost::mpl::front<Types>::type value;
                ar >> boost::serialization::make_nvp("value", value);
                v_ = std::move(value);
                ar.reset_object_address(&boost::get<typename boost::mpl::front<Types>::type>(v_), &value);
                return;
            }
            loadAlternative<typename boost::mpl::pop_front<Types>::type>(ar, which - 1, version);
        }
    }

    Variant& v_;
};

template <class Archive, class Variant>
void variantField(Archive& ar, const char* name, Variant& v) {
    CheckedVariant<Variant> field(v);
    ar& boost::serialization::make_nvp(name, field);
}

inline void checkVersion(unsigned int version) {
    if (version != 1) throw ArchiveError("version (expected 1): " + std::to_string(version));
}

}  // namespace trelvo::lang::archive

namespace boost::serialization {

template <class V>
struct tracking_level<trelvo::lang::archive::CheckedVariant<V>> {
    typedef mpl::integral_c_tag tag;
    typedef mpl::int_<track_never> type;
    BOOST_STATIC_CONSTANT(int, value = type::value);
};

template <class T>
struct tracking_level<trelvo::lang::archive::Bounded<T>> {
    typedef mpl::integral_c_tag tag;
    typedef mpl::int_<track_never> type;
    BOOST_STATIC_CONSTANT(int, value = type::value);
};

// Typed archives: the string's units as a vector of unsigned short, saved
// inside the field with no element of its own.
// Written straight from the string, as Boost's vector support writes such a
// vector: the count, then the units as one array where the archive takes
// arrays (binary), else the item version and one "item" per unit.
template <class Archive>
void save(Archive& ar, const std::u16string& s, const unsigned int /*version*/) {
    static_assert(sizeof(char16_t) == sizeof(unsigned short), "one unit is one unsigned short");
    using Optimized =
        typename boost::serialization::use_array_optimization<Archive>::template apply<unsigned short>::type;
    const collection_size_type count(s.size());
    ar << make_nvp("count", count);
    if constexpr (Optimized::value) {
        // An array is written as its bytes, which a char16_t and an unsigned short share.
        if (!s.empty())
            ar << make_array<const unsigned short, collection_size_type>(
                reinterpret_cast<const unsigned short*>(s.data()), count);
    } else {
        const item_version_type itemVersion(version<unsigned short>::value);
        ar << make_nvp("item_version", itemVersion);
        for (const char16_t c : s) {
            const unsigned short unit = c;
            ar << make_nvp("item", unit);
        }
    }
}

template <class Archive>
void load(Archive& ar, std::u16string& s, const unsigned int /*version*/) {
    std::vector<unsigned short> units;
    trelvo::lang::archive::loadBoundedVector(ar, units);
    s.assign(units.begin(), units.end());
}

// Polymorphic archives: UTF-8 through the archive's string primitive.
inline void save(boost::archive::polymorphic_oarchive& ar, const std::u16string& s, const unsigned int /*version*/) {
    const std::string utf8 = fl::i18n::ustring_to_utf8(s);
    ar << utf8;
}

inline void load(boost::archive::polymorphic_iarchive& ar, std::u16string& s, const unsigned int /*version*/) {
    std::string utf8;
    ar >> utf8;
    s = fl::i18n::utf8_to_ustring(utf8);
}

template <class Archive>
void serialize(Archive& ar, std::u16string& s, const unsigned int version) {
    split_free(ar, s, version);
}

}  // namespace boost::serialization

// The eight serializeExplicit members of Class, each running its field list,
// and the field list's instantiations.
#define TRELVO_DEFINE_SERIALIZE_EXPLICIT_FOR(Class, Archive)                                         \
    void Class::serializeExplicit(Archive& ar, unsigned int version) { serializeImpl(ar, version); } \
    template void Class::serializeImpl<Archive>(Archive & ar, unsigned int version);

#define TRELVO_DEFINE_SERIALIZE_EXPLICIT(Class)                                       \
    TRELVO_DEFINE_SERIALIZE_EXPLICIT_FOR(Class, boost::archive::xml_oarchive)         \
    TRELVO_DEFINE_SERIALIZE_EXPLICIT_FOR(Class, boost::archive::xml_iarchive)         \
    TRELVO_DEFINE_SERIALIZE_EXPLICIT_FOR(Class, boost::archive::text_oarchive)        \
    TRELVO_DEFINE_SERIALIZE_EXPLICIT_FOR(Class, boost::archive::text_iarchive)        \
    TRELVO_DEFINE_SERIALIZE_EXPLICIT_FOR(Class, boost::archive::binary_oarchive)      \
    TRELVO_DEFINE_SERIALIZE_EXPLICIT_FOR(Class, boost::archive::binary_iarchive)      \
    TRELVO_DEFINE_SERIALIZE_EXPLICIT_FOR(Class, boost::archive::polymorphic_oarchive) \
    TRELVO_DEFINE_SERIALIZE_EXPLICIT_FOR(Class, boost::archive::polymorphic_iarchive)
