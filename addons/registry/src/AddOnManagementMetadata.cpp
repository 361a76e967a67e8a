/*
 * Holds the values that describe one add-on and lets callers fill them through setters that return
 * the record itself, so calls can be chained. Plain setters store what they are given, while
 * others build the JSON objects and arrays that are later written out as they stand, such as
 * provider, compatibility, actions and documentation. The setup callback travels through the
 * shared actions array: setSetup appends an entry, and requireSetup and getSetupCallbackFcn find
 * it again by its id. Order matters where one setter replaces an object that another adds to, as
 * setProvider does to the name left by setCreatedByName.
 */
#include "addons/AddOnManagementMetadata.h"

#include "MetadataChannel.h"
#include "connector/Connector.h"
#include "fl/i18n/MessageCatalog.h"
#include "fl/i18n/utf.h"
#include "foundation/json/traits.h"
#include "foundation/log/function_trace_scope.h"

namespace addons {

namespace detail {

// The channel is a function-local static, so it is built on the first call, whichever source file
// makes it. Static initialisers elsewhere in the library can therefore log without depending on
// the order in which files are initialised.
foundation::log::diagnostic_logger& metadataChannel() {
    static foundation::log::diagnostic_logger channel("addons::AddOnManagementMetadata");
    return channel;
}

// Doubles every occurrence of the quote character, so the text can stand inside a literal
// delimited by that quote: with a single quote, it's becomes it''s. The delimiters themselves are
// left to the caller.
std::string quotedArgument(const std::string& text, char quote) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out.push_back(c);
        if (c == quote) out.push_back(c);
    }
    return out;
}

// Builds the text of a call with one single-quoted argument. For the command edit and the argument
// /a/b's.m the result is edit('/a/b''s.m').
std::string commandWithText(const std::string& command, const std::string& argument) {
    return command + "('" + quotedArgument(argument, '\'') + "')";
}

}  // namespace detail

namespace {

using foundation::json::Array;
using foundation::json::Object;
using foundation::json::Value;

// Forces the channel into being when the library is loaded.
[[maybe_unused]] const auto& channelAtLoad = detail::metadataChannel();

// The id is the link between setSetup, which writes it, and the two lookups that search for it. It
// also ends up in the stored JSON, so a changed value would no longer match the actions of records
// written earlier.
const char* const kSetupActionId = "setup";
const char* const kOpenDocumentationActionId = "openDocumentation";
// The label constants are message identifiers and not display text. They become visible only as
// the fallback, when the catalogue lookup throws.
const char* const kSetupActionLabel = "setupActionLabel";
const char* const kOpenDocumentationLabel = "openDocumentationLabel";
const char* const kCatalog = "trelvo_addons:addonsManager";
// Every record made by the three-argument constructor starts with this image. It stays in force
// until setDefaultImageFilePathOffset replaces it.
const char* const kDefaultImage =
    "toolbox/trelvo/addons_core_reg_point_api_impl/resources/images/thumb_addons_toolbox_white_80x60.png";

// The label of an action in the user's language. A catalogue that cannot be
// read must not take the host down: the label is then the message identifier.
std::string getMessageFromMessageCatalog(const std::string& messageId) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    try {
        // The catalogue is opened anew for each label, so a failed attempt is not remembered and
        // the next call tries again.
        auto catalog = fl::i18n::MessageCatalog::openCatalog(kCatalog);
        return fl::i18n::ustring_to_utf8(catalog->get_message(messageId));
    } catch (...) {
        FOUNDATION_DIAG_LOG(detail::metadataChannel(), 0x10,
                            "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
        return messageId;
    }
}

}  // namespace

// Sets the identity, the folder and the default image; the other members keep their initial values
// until a setter is called. The JSON constructor builds its temporary record through this one too,
// so records that are read back start from the same default image.
AddOnManagementMetadata::AddOnManagementMetadata(const fl::filesystem::upath& folder, const std::string& identifier,
                                                 const std::string& version)
    : identifier_(identifier), version_(version), defaultImageFilePathOffset_(kDefaultImage), installedFolder_(folder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    // Asking once brings the connector up before pages of this add-on need it.
    (void)connector::getConnector()->isRunning();
}

AddOnManagementMetadata& AddOnManagementMetadata::setName(const std::string& v) {
    name_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setPackageName(const std::string& v) {
    packageName_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setIdentifier(const std::string& v) {
    identifier_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setVersion(const std::string& v) {
    version_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setAddOnType(const std::string& v) {
    addOnType_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setSummary(const std::string& v) {
    summary_ = v;
    return *this;
}
// Returns a copy, which stays as it is when the record changes later.
std::string AddOnManagementMetadata::getSummary() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    return summary_;
}
// Held in memory only: toJson writes the add-on type under displayType, and the reader fills this
// member from the add-on type, so a different value does not outlast a round trip.
AddOnManagementMetadata& AddOnManagementMetadata::setDisplayType(const std::string& v) {
    displayType_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setDescription(const std::string& v) {
    description_ = v;
    return *this;
}
std::string AddOnManagementMetadata::getDescription() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    return description_;
}
AddOnManagementMetadata& AddOnManagementMetadata::setImageFileURL(const std::string& v) {
    imageFileURL_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setImageFilePathOffset(const std::string& v) {
    imageFilePathOffset_ = v;
    return *this;
}
// Hands out a reference into the record. It is valid only while the record lives, and it shows the
// new text after a later call of the setter.
const std::string& AddOnManagementMetadata::getImageFilePathOffset() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    return imageFilePathOffset_;
}
// An empty text makes the writer leave the key out. On reading, the absent key then leaves the
// constructor's default image in place.
AddOnManagementMetadata& AddOnManagementMetadata::setDefaultImageFilePathOffset(const std::string& v) {
    defaultImageFilePathOffset_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setCreatedByCompany(const std::string& v) {
    createdByCompany_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setCreatedByEmail(const std::string& v) {
    createdByEmail_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setPackagedVersion(const std::string& v) {
    packagedVersion_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setMetadataFileUrl(const std::string& v) {
    metadataFileUrl_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setRepository(const std::string& v) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    repository_ = v;
    return *this;
}
std::string AddOnManagementMetadata::getRepository() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    return repository_;
}
// Changes only the flag. The documentation setters that take a callback, an address or a path
// raise it themselves, so this one is for restoring a stored value or overriding theirs.
AddOnManagementMetadata& AddOnManagementMetadata::setHasDocumentation(bool v) {
    hasDocumentation_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setHasDetailPage(bool v) {
    hasDetailPage_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setEnableDisableSupported(bool v) {
    enableDisableSupported_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setIsCorvantisSupported(bool v) {
    isCorvantisSupported_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setCanUninstall(bool v) {
    canUninstall_ = v;
    return *this;
}
bool AddOnManagementMetadata::getCanUninstall() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    return canUninstall_;
}
AddOnManagementMetadata& AddOnManagementMetadata::setCanOpenFolder(bool v) {
    canOpenFolder_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setHasExtensionMetadata(bool v) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    hasExtensionMetadata_ = v;
    return *this;
}
bool AddOnManagementMetadata::getHasExtensionMetadata() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    return hasExtensionMetadata_;
}
AddOnManagementMetadata& AddOnManagementMetadata::setIsInstalled(bool v) {
    isInstalled_ = v;
    return *this;
}
bool AddOnManagementMetadata::getIsInstalled() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    return isInstalled_;
}
// The folder is the base against which relative references in the documentation and
// getting-started objects are resolved, so it has to be set before those objects are handed in.
AddOnManagementMetadata& AddOnManagementMetadata::setInstalledFolder(const fl::filesystem::upath& v) {
    installedFolder_ = v;
    return *this;
}
// Replaces the whole object, including a name that setCreatedByName put there. A caller that wants
// to keep that name must supply it in v or call setCreatedByName afterwards.
AddOnManagementMetadata& AddOnManagementMetadata::setProvider(const Object& v) {
    provider_ = v;
    return *this;
}
// Replaces the whole object, so releases or platforms set before this call are lost, while those
// set afterwards are added to v.
AddOnManagementMetadata& AddOnManagementMetadata::setCompatibility(const Object& v) {
    compatibility_ = v;
    return *this;
}
// Stores the entries as they come, without looking at the disk. getCodeFiles later reads filePath
// from each entry as text, so every entry needs that key.
AddOnManagementMetadata& AddOnManagementMetadata::setCodeFiles(const Array& v) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    codeFiles_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setTrelvoPathEntries(const Array& v) {
    trelvoPathEntries_ = v;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setJavaPathEntries(const Array& v) {
    javaPathEntries_ = v;
    return *this;
}

// The provider gets the name only when it has none yet, so a name supplied through setProvider
// wins. Two calls with A and then B leave the provider named A, while createdByName_ holds B.
AddOnManagementMetadata& AddOnManagementMetadata::setCreatedByName(const std::string& name) {
    if (provider_.find("name") == provider_.end()) provider_["name"] = Value(name);
    createdByName_ = name;
    return *this;
}

// The size in decimal digits is the key, so 16 is stored under "16", and a second icon of the same
// size replaces the first. The path is converted to UTF-8 because the JSON values hold narrow
// text.
AddOnManagementMetadata& AddOnManagementMetadata::addIcon(std::uint32_t size, const fl::filesystem::upath& path) {
    icons_[std::to_string(size)] = Value(fl::i18n::ustring_to_utf8(path.string()));
    return *this;
}

// Touches only its own key, so platforms and other entries of the compatibility object stay.
AddOnManagementMetadata& AddOnManagementMetadata::setCompatibleReleases(const std::string& releases) {
    compatibility_["releases"] = Value(releases);
    return *this;
}

// The list is built afresh and replaces the earlier one. An empty vector stores an empty array and
// does not remove the key.
AddOnManagementMetadata& AddOnManagementMetadata::setCompatiblePlatforms(const std::vector<std::string>& platforms) {
    Array list;
    for (const auto& p : platforms) list.emplace_back(p);
    compatibility_["platforms"] = Value(std::move(list));
    return *this;
}

// Appends without checking whether the id is already there. The order of calls is kept, and it
// counts for getSetupCallbackFcn, which stops at the first match.
AddOnManagementMetadata& AddOnManagementMetadata::addAction(const std::string& name, const std::string& id,
                                                            const std::string& callback) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    actions_.emplace_back(Object{{"name", Value(name)}, {"id", Value(id)}, {"callback", Value(callback)}});
    return *this;
}

// The entry has no callback key at all, as opposed to an empty one. The reader relies on that
// difference to choose between this method and addAction, so the form survives storing and
// reading.
AddOnManagementMetadata& AddOnManagementMetadata::addAdditionalAction(const std::string& name, const std::string& id) {
    actions_.emplace_back(Object{{"name", Value(name)}, {"id", Value(id)}});
    return *this;
}

// The callback is kept in two places: in setup_, which is written as a member of its own, and in
// an action carrying the setup id, which the lookups use. The reader assigns setup_ directly,
// since going through this method would append a second setup action beside the stored one.
AddOnManagementMetadata& AddOnManagementMetadata::setSetup(const std::string& callback) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    setup_ = callback;
    addAction(getMessageFromMessageCatalog(kSetupActionLabel), kSetupActionId, callback);
    FOUNDATION_DIAG_LOG(detail::metadataChannel(), 0x4, "Adding callback function " << callback);
    FOUNDATION_DIAG_LOG(detail::metadataChannel(), 0x4,
                        "Here is the actions array" << foundation::json::serialize(Value(actions_)));
    return *this;
}

// Walks the actions in the order they were added and returns the callback of the first one with
// the setup id. An empty string means there is none; requireSetup tells that case apart from a
// setup action whose callback is empty.
const std::string AddOnManagementMetadata::getSetupCallbackFcn() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    for (const Value& action : actions_) {
        if (action["id"].getString() == kSetupActionId) return action["callback"].getString();
    }
    return {};
}

// Once found is true it stays true. The comparison stands before the "or", so every action's id is
// still read as text after a match. An empty actions array gives false.
bool AddOnManagementMetadata::requireSetup() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    bool found = false;
    for (const Value& action : actions_) found = action["id"].getString() == kSetupActionId || found;
    return found;
}

// Takes the name first and the identifier second; IncludedAppInfo is filled the other way round in
// getIncludedApps.
AddOnManagementMetadata& AddOnManagementMetadata::addIncludedApp(const std::string& appName,
                                                                 const std::string& appIdentifier) {
    includedApps_.emplace_back(Object{{"appName", Value(appName)}, {"appIdentifier", Value(appIdentifier)}});
    return *this;
}

std::vector<IncludedAppInfo> AddOnManagementMetadata::getIncludedApps() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    std::vector<IncludedAppInfo> apps;
    apps.reserve(includedApps_.size());
    // The identifier goes in first because the braces fill the structure by position. Swapping the
    // two would still compile, as both are text.
    for (const Value& app : includedApps_)
        apps.push_back(IncludedAppInfo{app["appIdentifier"].getString(), app["appName"].getString()});
    return apps;
}

// Returns just the paths, in stored order; the fileName of each entry is not passed on.
std::vector<std::string> AddOnManagementMetadata::getCodeFiles() const {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    std::vector<std::string> paths;
    paths.reserve(codeFiles_.size());
    for (const Value& file : codeFiles_) paths.push_back(file["filePath"].getString());
    return paths;
}

// The number is kept as decimal text, so 1700000000000 is stored as "1700000000000". The reader
// turns it back with a strict conversion to a 64-bit integer, so this member has to hold a whole
// number for the stored record to load.
AddOnManagementMetadata& AddOnManagementMetadata::setInstalledDate(std::int64_t millisecondsSinceEpoch) {
    installedDate_ = std::to_string(millisecondsSinceEpoch);
    return *this;
}

// Each of these three setters assigns a new object, so the record holds one kind of starting point
// at a time and the last call wins. No action is added and no other member changes.
AddOnManagementMetadata& AddOnManagementMetadata::setGettingStartedTRELVOCallback(const std::string& callback) {
    gettingStarted_ = Object{{"callback", Value(callback)}};
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setGettingStartedExternalUrl(const std::string& url) {
    gettingStarted_ = Object{{"externalDocumentationUrl", Value(url)}};
    return *this;
}
// setGettingStarted does not look at the path key, which is why the reader copies it over
// separately after calling that method.
AddOnManagementMetadata& AddOnManagementMetadata::setGettingStartedFilePath(const std::string& path) {
    gettingStarted_ = Object{{"path", Value(path)}};
    return *this;
}

// Replaces the documentation object and raises the flag, but adds no entry to the actions. The
// string overload of setDocumentation does the same and adds the action as well.
AddOnManagementMetadata& AddOnManagementMetadata::setDocumentationCallback(const std::string& callback) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    documentation_ = Object{{"callback", Value(callback)}};
    hasDocumentation_ = true;
    return *this;
}
// The documentationUrl key is not one that setDocumentation derives a callback from. When such an
// object is read back it is kept unchanged, and the flag comes from the stored hasDocumentation
// value.
AddOnManagementMetadata& AddOnManagementMetadata::setDocumentationUrl(const std::string& url) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    documentation_ = Object{{"documentationUrl", Value(url)}};
    hasDocumentation_ = true;
    return *this;
}
AddOnManagementMetadata& AddOnManagementMetadata::setDocumentationFilePath(const std::string& path) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    documentation_ = Object{{"path", Value(path)}};
    hasDocumentation_ = true;
    return *this;
}
// Besides replacing the documentation object, this appends an action with a label in the user's
// language. Each call appends another one, so it should be called once per record.
AddOnManagementMetadata& AddOnManagementMetadata::setDocumentation(const std::string& callback) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    documentation_ = Object{{"callback", Value(callback)}};
    hasDocumentation_ = true;
    addAction(getMessageFromMessageCatalog(kOpenDocumentationLabel), kOpenDocumentationActionId, callback);
    return *this;
}

}  // namespace addons
