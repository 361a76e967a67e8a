/*
 * Reads single elements out of add-on metadata XML, taken either from a local file or from a
 * document fetched by URL. Where only an identifier, and perhaps a version, is known, the URL is
 * first built on the web end point, for which a non-empty setting takes precedence over the URL
 * manager's address. The getters then look among the direct children of the root element and
 * return the text found there; a missing element is an exception, not an empty string. No document
 * is kept between calls, so reading several fields of one add-on costs one parse for each.
 */
#include "addons/registry/MetadataFileUtils.h"

#include <libxml/tree.h>
#include <libxml/xmlstring.h>

#include <stdexcept>

#include "fl/i18n/QvLocale.h"
#include "fl/i18n/utf.h"
#include "foundation/log/DiagnosticLogger.h"
#include "foundation/log/function_trace_scope.h"
#include "foundation/urlmanager/UrlManagerFactory.h"
#include "qv/xmlutils/LibXML2Utils.h"
#include "settings/core/Settings.h"
#include "settings/standalone/SettingsRoot.h"

namespace addons::registry {

namespace {

// A function-local static is built on the first call, so the channel can be used whatever the
// initialisation order of the namespace-scope objects.
foundation::log::diagnostic_logger& channel() {
    static foundation::log::diagnostic_logger c("addons::registry::MetadataFileUtils");
    return c;
}

constexpr const char* kSeparator = "/";
constexpr const char* kMetadataFileName = "metadata.xml";
constexpr const char* kExplorerGroup = "trelvo.addons.explorer";
constexpr const char* kPreferredEndPointKey = "preferredEndPoint";

// Made once at load and kept for the life of the process.
const xmlChar* const kPreviewImageUrl = xmlCharStrdup("previewImageUrl");
const xmlChar* const kDownloadUrl = xmlCharStrdup("downloadUrl");
const xmlChar* const kIdentifier = xmlCharStrdup("identifier");
const xmlChar* const kVersion = xmlCharStrdup("version");
const xmlChar* const kDisplayType = xmlCharStrdup("displayType");
const xmlChar* const kName = xmlCharStrdup("name");
const xmlChar* const kAuthor = xmlCharStrdup("author");
const xmlChar* const kInstallationFolder = xmlCharStrdup("installationFolder");
const xmlChar* const kLicenseUrl = xmlCharStrdup("licenseUrl");

// Looks only at the direct children of the root: an element of the same name nested deeper is not
// found, and of two siblings with the same name the first wins. The type test skips the text and
// comment nodes that libxml2 keeps between elements. A null document or one without a root gives
// null, so callers need no check of their own. The const_cast is there because
// xmlDocGetRootElement takes a non-const pointer.
const xmlNode* findChild(const xmlDoc* doc, const xmlChar* name) {
    const xmlNode* root = doc ? xmlDocGetRootElement(const_cast<xmlDoc*>(doc)) : nullptr;
    if (!root) return nullptr;
    for (const xmlNode* child = root->children; child; child = child->next)
        if (child->type == XML_ELEMENT_NODE && xmlStrcmp(child->name, name) == 0) return child;
    return nullptr;
}

// A null document ends in the same exception as a missing element, since findChild returns null
// for both.
std::string getElementFromDoc(const xmlDoc* doc, const xmlChar* name) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    const xmlNode* element = findChild(doc, name);
    if (!element) throw std::runtime_error("Metadata file does not contain requested element");
    return qv::xmlutils::LibXML2Utils::getElemTextValue(element);
}

// Lets a caller test for an optional element without paying for the exception that
// getElementFromDoc throws.
bool docContainsElement(const xmlDoc* doc, const xmlChar* name) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return findChild(doc, name) != nullptr;
}

// An empty result means "no preference": a missing root, a missing group, an unset key and an
// exception all end that way, and getWsEndPointForAddOns then falls back.
std::string getPreferredEndPointSetting() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    try {
        auto root = settings::standalone::getSettingsRoot();
        if (!root) return {};
        auto group = root->getSettingsByFullName(kExplorerGroup);
        if (!group) return {};
        return fl::i18n::ustring_to_utf8(group->get<fl::ustring>(kPreferredEndPointKey, ""));
    } catch (...) {
        return {};  // an unreadable setting leaves the URL manager's address
    }
}

std::string getWsEndPointForAddOns() {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    // The URL manager is asked even when a preferred end point is set, so an exception from it
    // leaves this function in either case.
    std::string address = foundation::urlmanager::createUrlManager()->getUrl(foundation::urlmanager::ADD_ONS);
    std::string preferred = getPreferredEndPointSetting();
    return preferred.empty() ? address : preferred;
}

// The document is released on return; the text has by then been put into a std::string of its own.
std::string fromUrl(const std::string& url, const xmlChar* name) {
    auto doc = qv::xmlutils::LibXML2Utils::readDOMDocumentFromUrl(url);
    return getElementFromDoc(doc.get(), name);
}

std::string fromFile(const fl::filesystem::upath& file, const xmlChar* name) {
    auto doc =
        qv::xmlutils::LibXML2Utils::readDOMDocumentFromFile(fl::filesystem::detail::make_native_access_form_i18n(file));
    return getElementFromDoc(doc.get(), name);
}

}  // namespace

// Without a version the path has one level less: for end point E and identifier "abc" the result
// is E/abc/metadata.xml.
std::string MetadataFileUtils::getMetadataFileUrl(const std::string& identifier) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return getWsEndPointForAddOns() + kSeparator + identifier + kSeparator + kMetadataFileName;
}

// With end point E, identifier "abc" and version "1.2" this gives E/abc/1.2/metadata.xml. The
// parts are joined as they stand, with no escaping, so they must already be fit for a URL.
std::string MetadataFileUtils::getMetadataFileUrl(const std::string& identifier, const std::string& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return getWsEndPointForAddOns() + kSeparator + identifier + kSeparator + version + kSeparator + kMetadataFileName;
}

std::string MetadataFileUtils::getPreviewImageUrlAsStringForAddOn(const std::string& identifier) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return fromUrl(getMetadataFileUrl(identifier), kPreviewImageUrl);
}

std::string MetadataFileUtils::getPreviewImageUrlAsStringForAddOnVersion(const std::string& identifier,
                                                                         const std::string& version) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return fromUrl(getMetadataFileUrl(identifier, version), kPreviewImageUrl);
}

// The explicit check tells a document that could not be had from one that lacks the element;
// through fromUrl both would carry the message about the missing element.
std::string MetadataFileUtils::getPreviewImageUrlUsingMetadataFileUrl(const std::string& url) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    auto doc = qv::xmlutils::LibXML2Utils::readDOMDocumentFromUrl(url);
    if (!doc) {
        FOUNDATION_DIAG_LOG(channel(), 0x4, "DocPtr is null");
        throw std::runtime_error("DocPtr is null");
    }
    return getElementFromDoc(doc.get(), kPreviewImageUrl);
}

// The argument type selects the source: this overload takes the URL of a metadata file and fetches
// it, while the one for upath reads a local file. The result is the address of the download, not
// its content.
std::string MetadataFileUtils::getDownloadUrl(const std::string& url) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return fromUrl(url, kDownloadUrl);
}

std::string MetadataFileUtils::getVersionUsingMetadataFileUrl(const std::string& url) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return fromUrl(url, kVersion);
}

std::string MetadataFileUtils::getNameUsingMetadataFileUrl(const std::string& url) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    auto doc = qv::xmlutils::LibXML2Utils::readDOMDocumentFromUrl(url);
    // Same distinction as in getPreviewImageUrlUsingMetadataFileUrl, but without a log record of
    // its own.
    if (!doc) throw std::runtime_error("DocPtr is null");
    return getElementFromDoc(doc.get(), kName);
}

std::string MetadataFileUtils::getIdentifier(const fl::filesystem::upath& file) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return fromFile(file, kIdentifier);
}

std::string MetadataFileUtils::getDisplayType(const fl::filesystem::upath& file) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    auto doc =
        qv::xmlutils::LibXML2Utils::readDOMDocumentFromFile(fl::filesystem::detail::make_native_access_form_i18n(file));
    // An element name cannot hold the separator, so a well-formed file never
    // has this child; the look-up is kept for files that might.
    const std::string translated = "translatedDisplayType/" + fl::i18n::QvLocale::global().name(5);
    // Points into the buffer of translated, which therefore has to stay alive and unchanged until
    // both look-ups are done.
    const xmlChar* translatedName = reinterpret_cast<const xmlChar*>(translated.c_str());
    if (docContainsElement(doc.get(), translatedName)) return getElementFromDoc(doc.get(), translatedName);
    // The plain element is the fallback and is required: without it the call throws.
    return getElementFromDoc(doc.get(), kDisplayType);
}

std::string MetadataFileUtils::getVersion(const fl::filesystem::upath& file) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return fromFile(file, kVersion);
}

std::string MetadataFileUtils::getName(const fl::filesystem::upath& file) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return fromFile(file, kName);
}

std::string MetadataFileUtils::getDownloadUrl(const fl::filesystem::upath& file) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return fromFile(file, kDownloadUrl);
}

std::string MetadataFileUtils::getAuthor(const fl::filesystem::upath& file) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return fromFile(file, kAuthor);
}

std::string MetadataFileUtils::getPreviewImageUrl(const fl::filesystem::upath& file) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return fromFile(file, kPreviewImageUrl);
}

std::string MetadataFileUtils::getInstallationFolder(const fl::filesystem::upath& file) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return fromFile(file, kInstallationFolder);
}

// The element read is named licenseUrl, unlike the method.
std::string MetadataFileUtils::getLicenseAgreementUrl(const fl::filesystem::upath& file) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(channel());
    return fromFile(file, kLicenseUrl);
}

}  // namespace addons::registry
