/*
 * Turns one object into a string of archive bytes and back, in a Boost format picked at run time.
 * save and savePointer write through withOArchive into a string stream, and load and loadPointer
 * read through withIArchive from one. Those two helpers map the run-time kind to a concrete
 * archive class and pass the archive to a generic callable, so saving and loading are each written
 * once. Bytes must be read with the kind that wrote them, and both sides must give the same
 * element name, which xml checks.
 */
#pragma once
// Saving and loading one object in each archive kind, for the tables of the
// tests.

#include <memory>
#include <sstream>
#include <string>

#include <boost/archive/binary_iarchive.hpp>
#include <boost/archive/binary_oarchive.hpp>
#include <boost/archive/polymorphic_binary_iarchive.hpp>
#include <boost/archive/polymorphic_binary_oarchive.hpp>
#include <boost/archive/polymorphic_text_iarchive.hpp>
#include <boost/archive/polymorphic_text_oarchive.hpp>
#include <boost/archive/polymorphic_xml_iarchive.hpp>
#include <boost/archive/polymorphic_xml_oarchive.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/nvp.hpp>

namespace trelvo::lang::test {

// A typed archive pair, or the polymorphic pair over one of the three.
enum class Kind { Xml, Text, Binary, PolymorphicXml, PolymorphicText, PolymorphicBinary };

// The tests loop over this array, so a kind added to the enum but not here would go untested.
inline const Kind kAllKinds[] = {
    Kind::Xml, Kind::Text, Kind::Binary, Kind::PolymorphicXml, Kind::PolymorphicText, Kind::PolymorphicBinary};

inline const char* name(Kind k) {
    switch (k) {
    case Kind::Xml: return "xml";
    case Kind::Text: return "text";
    case Kind::Binary: return "binary";
    case Kind::PolymorphicXml: return "polymorphic xml";
    case Kind::PolymorphicText: return "polymorphic text";
    case Kind::PolymorphicBinary: return "polymorphic binary";
    }
    // Reached only by a value that is no enumerator, such as a Kind cast from an arbitrary int.
    return "?";
}

// Relies on the order of the enum: the three polymorphic kinds come last, so Binary (2) gives
// false and PolymorphicXml (3) gives true.
inline bool isPolymorphic(Kind k) { return k >= Kind::PolymorphicXml; }

// Runs f with an output archive of kind k over out.
template <class F>
void withOArchive(Kind k, std::ostream& out, F&& f) {
    namespace ba = boost::archive;
    // Each archive lives in the scope of its own case, so it is destroyed before the function
    // returns. That matters for xml, whose root element is closed by the archive's destructor: out
    // is complete only after this call. A k outside the enum matches no case, so f is not called
    // and out stays empty.
    switch (k) {
    case Kind::Xml: {
        ba::xml_oarchive a(out);
        f(a);
        break;
    }
    case Kind::Text: {
        ba::text_oarchive a(out);
        f(a);
        break;
    }
    case Kind::Binary: {
        ba::binary_oarchive a(out);
        f(a);
        break;
    }
    case Kind::PolymorphicXml: {
        ba::polymorphic_xml_oarchive a(out);
        // The cast makes f see the abstract interface, so serialize functions are instantiated for
        // polymorphic_oarchive and not for the concrete xml class.
        f(static_cast<ba::polymorphic_oarchive&>(a));
        break;
    }
    case Kind::PolymorphicText: {
        ba::polymorphic_text_oarchive a(out);
        f(static_cast<ba::polymorphic_oarchive&>(a));
        break;
    }
    case Kind::PolymorphicBinary: {
        ba::polymorphic_binary_oarchive a(out);
        f(static_cast<ba::polymorphic_oarchive&>(a));
        break;
    }
    }
}

// The reading mirror of withOArchive. The archive constructors read the header, so empty or
// foreign bytes can throw before f is called.
template <class F>
void withIArchive(Kind k, std::istream& in, F&& f) {
    namespace ba = boost::archive;
    switch (k) {
    case Kind::Xml: {
        ba::xml_iarchive a(in);
        f(a);
        break;
    }
    case Kind::Text: {
        ba::text_iarchive a(in);
        f(a);
        break;
    }
    case Kind::Binary: {
        ba::binary_iarchive a(in);
        f(a);
        break;
    }
    case Kind::PolymorphicXml: {
        ba::polymorphic_xml_iarchive a(in);
        f(static_cast<ba::polymorphic_iarchive&>(a));
        break;
    }
    case Kind::PolymorphicText: {
        ba::polymorphic_text_iarchive a(in);
        f(static_cast<ba::polymorphic_iarchive&>(a));
        break;
    }
    case Kind::PolymorphicBinary: {
        ba::polymorphic_binary_iarchive a(in);
        f(static_cast<ba::polymorphic_iarchive&>(a));
        break;
    }
    }
}

template <class T>
std::string save(Kind k, const T& object) {
    std::ostringstream out;
    // In xml the name becomes the element's tag, so it has to match the one in load.
    // BadInputTest.cpp also searches for its closing tag.
    withOArchive(k, out, [&](auto& a) { a << boost::serialization::make_nvp("object", object); });
    return out.str();
}

template <class T>
T load(Kind k, const std::string& bytes) {
    std::istringstream in(bytes);
    // T needs a default constructor. If the load throws, the half-filled object is discarded with
    // the stack.
    T object;
    withIArchive(k, in, [&](auto& a) { a >> boost::serialization::make_nvp("object", object); });
    return object;
}

// Through a base-class pointer: the dynamic type travels with the export key.
template <class Base>
std::string savePointer(Kind k, const Base* object) {
    std::ostringstream out;
    withOArchive(k, out, [&](auto& a) { a << boost::serialization::make_nvp("event", object); });
    return out.str();
}

template <class Base>
std::unique_ptr<Base> loadPointer(Kind k, const std::string& bytes) {
    std::istringstream in(bytes);
    // Starts as null so that the delete in the handler does nothing when the load fails before an
    // object is allocated, for example in the archive header.
    Base* object = nullptr;
    try {
        withIArchive(k, in, [&](auto& a) { a >> boost::serialization::make_nvp("event", object); });
    } catch (...) {
        // A refused load leaves the object it was loading behind the
        // pointer; the archives refused in these tests hold events.
        delete object;
        // Rethrows the original exception, so callers can still match its type and text.
        throw;
    }
    return std::unique_ptr<Base>(object);
}

}  // namespace trelvo::lang::test
