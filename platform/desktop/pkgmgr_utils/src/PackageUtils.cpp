/*
 * Reads a package's origin from its storage properties and turns it into path text, sending both
 * text encodings through GetStringFromIRI.
 */
#include "Corvantis/pkq/PackageUtils.h"

#include "fl/i18n/utf.h"
#include "foundation/storage/vfs/IRI.h"

namespace Corvantis::pkq::util {

boost::optional<fl::ustring> GetOriginatingRepositoryFromStorage(const PackageRegistry::StorageProperties& storage) {
    auto it = storage.find(u"originatingRepository");
    if (it == storage.end()) return boost::none;
    fl::ustring text;
    // The pointer form of boost::get yields null on a type mismatch, so a property of some other
    // type leaves text empty and ends as none.
    if (const auto* s = boost::get<std::string>(&it->second))
        text = PathManagement::GetStringFromIRI(*s);
    else if (const auto* u = boost::get<fl::ustring>(&it->second))
        text = PathManagement::GetStringFromIRI(fl::i18n::ustring_to_utf8(*u));
    if (text.empty()) return boost::none;
    return text;
}

}  // namespace Corvantis::pkq::util

namespace Corvantis::PathManagement {

fl::ustring GetStringFromIRI(const std::string& iri) {
    // Without a scheme nothing is decoded: "/a%20b" keeps its "%20".
    if (foundation::storage::vfs::schemeOf(iri).empty()) return fl::i18n::utf8_to_ustring(iri);
    return foundation::storage::vfs::pathFromIRI(iri).string();
}

}  // namespace Corvantis::PathManagement
