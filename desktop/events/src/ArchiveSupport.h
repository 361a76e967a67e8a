#pragma once
// What the field lists share: the eight archive headers, the storage of
// 16-bit strings, vectors loaded without trusting the count the archive
// claims, the class-version check and the definitions of serializeExplicit.

#include <algorithm>
#include <cstddef>
#include <string>
#include <type_traits>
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
#include <boost/serialization/vector.hpp>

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

inline void checkVersion(unsigned int version) {
    if (version != 1) throw ArchiveError("version (expected 1): " + std::to_string(version));
}

}  // namespace trelvo::lang::archive

namespace boost::serialization {

template <class T>
struct tracking_level<trelvo::lang::archive::Bounded<T>> {
    typedef mpl::integral_c_tag tag;
    typedef mpl::int_<track_never> type;
    BOOST_STATIC_CONSTANT(int, value = type::value);
};

// Typed archives: the string's units as a vector of unsigned short, saved
// inside the field with no element of its own.
template <class Archive>
void save(Archive& ar, const std::u16string& s, const unsigned int version) {
    const std::vector<unsigned short> units(s.begin(), s.end());
    boost::serialization::save(ar, units, version);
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
