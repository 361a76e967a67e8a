#pragma once
// An add-on's web metadata file ("metadata.xml" on the add-ons web
// service) and single elements of such a file, served or local.
//
//   auto url = addons::registry::MetadataFileUtils::getMetadataFileUrl("a1b2", "1.0");
//   auto download = addons::registry::MetadataFileUtils::getDownloadUrl(url);
//
// The web service is the user setting "trelvo.addons.explorer" /
// "preferredEndPoint" when it is not empty, else the URL manager's add-ons
// address (asked on every call). The elements read are direct children of
// the file's root; the first of a name wins. A missing element, or a
// document that could not be fetched, throws std::runtime_error "Metadata
// file does not contain requested element"; the two readers noted below
// throw "DocPtr is null" for a document that could not be fetched; a file
// or body that is not well formed throws qv::xmlutils::XmlReadError.
// Documents are fetched and read without DTDs or entity substitution.
// Texts are UTF-8.

#include <string>

#include "fl/filesystem/path.h"

namespace addons::registry {

class MetadataFileUtils {
public:
    // <service>/<identifier>/metadata.xml, the identifier as given.
    static std::string getMetadataFileUrl(const std::string& identifier);
    // <service>/<identifier>/<version>/metadata.xml.
    static std::string getMetadataFileUrl(const std::string& identifier, const std::string& version);

    static std::string getPreviewImageUrlAsStringForAddOn(const std::string& identifier);
    static std::string getPreviewImageUrlAsStringForAddOnVersion(const std::string& identifier,
                                                                 const std::string& version);
    // "DocPtr is null" (also as a detail record) without a document.
    static std::string getPreviewImageUrlUsingMetadataFileUrl(const std::string& url);
    static std::string getDownloadUrl(const std::string& url);
    static std::string getVersionUsingMetadataFileUrl(const std::string& url);
    // "DocPtr is null" without a document.
    static std::string getNameUsingMetadataFileUrl(const std::string& url);

    static std::string getIdentifier(const fl::filesystem::upath& file);
    // The element "displayType", or its translation for the global locale
    // where the file holds one.
    static std::string getDisplayType(const fl::filesystem::upath& file);
    static std::string getVersion(const fl::filesystem::upath& file);
    static std::string getName(const fl::filesystem::upath& file);
    static std::string getDownloadUrl(const fl::filesystem::upath& file);
    static std::string getAuthor(const fl::filesystem::upath& file);
    static std::string getPreviewImageUrl(const fl::filesystem::upath& file);
    static std::string getInstallationFolder(const fl::filesystem::upath& file);
    static std::string getLicenseAgreementUrl(const fl::filesystem::upath& file);
};

}  // namespace addons::registry
