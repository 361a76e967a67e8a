// The record's members that come from files on disk and from the add-on's
// extension metadata.
#include <boost/filesystem.hpp>

#include "Corvantis/TrelvoStorageSystem.h"
#include "MetadataChannel.h"
#include "addons/AddOnManagementMetadata.h"
#include "fl/i18n/utf.h"
#include "foundation/log/function_trace_scope.h"
#include "foundation/storage/vfs/IRI.h"
#include "qv/xmlutils/LibXML2Utils.h"
#include "regfwk/utils/RegistrationUtils.h"

namespace addons {
namespace {

using foundation::json::Array;
using foundation::json::Object;
using foundation::json::Value;
using qv::xmlutils::LibXML2Utils;

// The comparison is case-sensitive and covers the end of the name only, so plot.m is taken and
// plot.M is not.
const char* const kCodeSuffixes[] = {".tvx", ".tvapp", ".m", ".tvd", ".zov", ".wmd", ".wmx"};

// The length test has to come first: for a text shorter than the suffix the unsigned subtraction
// would wrap around. For a.tvx and .tvx the sizes are 5 and 4, so the comparison starts at index
// 1.
bool endsWith(const std::string& text, const char* suffix) {
    const std::size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

bool isCodeFileName(const std::string& name) {
    for (const char* suffix : kCodeSuffixes)
        if (endsWith(name, suffix)) return true;
    return false;
}

// The text under key when in holds one; nullptr when the key is absent; the
// JSON conversion error for any other kind.
const std::string* textIfPresent(const Object& in, const char* key) {
    // The pointer leads into the object passed in and is valid only while that object lives and
    // keeps the entry. An empty text still gives a pointer, so callers that treat empty as absent
    // test for it themselves.
    auto it = in.find(key);
    return it == in.end() ? nullptr : &it->second.getString();
}

std::string utf8(const fl::filesystem::upath& p) { return fl::i18n::ustring_to_utf8(p.string()); }

// The first direct child of the document's root with that element name.
const xmlNode* getElementFromDoc(const xmlDoc* doc, const std::string& name) {
    // Throws where the lookup finds nothing, so callers can use the result without a null test.
    // The node belongs to the document and must not be used after the document is released.
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    if (const xmlNode* element = LibXML2Utils::getFirstChildElementOfRoot(doc, name)) return element;
    throw std::runtime_error("Metadata file does not contain requested element");
}

std::string getAttributeValue(const xmlDoc* doc, const std::string& element, const std::string& attribute) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    return LibXML2Utils::getAttrTextValue(getElementFromDoc(doc, element), attribute);
}

// The folder (or page) of the help that an info file points at: its
// help_location, relative to the info file's folder, and the first entry of
// the help table there.
std::string getHelpLocation(const fl::filesystem::upath& infoFile) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    std::string location;
    {
        // The inner block releases the info document before the help table is loaded. That works
        // because the location has been copied into a string of its own by then.
        auto info =
            LibXML2Utils::readDOMDocumentFromFile(fl::filesystem::detail::make_native_access_form_i18n(infoFile));
        location = LibXML2Utils::getElemTextValue(getElementFromDoc(info.get(), "help_location"));
    }
    // The location counts as relative to the info file even when it is written with a leading
    // slash, so one slash is dropped: /help becomes help.
    if (!location.empty() && location[0] == '/') location.erase(0, 1);
    fl::filesystem::upath base(fl::filesystem::detail::make_native_form(infoFile.parent_path().string(), false));
    // With an empty location the help table is looked for beside the info file itself.
    if (!location.empty()) base /= fl::i18n::utf8_to_ustring(location);
    auto toc = LibXML2Utils::readDOMDocumentFromFile(
        fl::filesystem::detail::make_native_access_form_i18n(base / u"helptoc.xml"));
    // Only the first table entry is consulted. For an info file in /a, the location /help and the
    // target start.html, the result is /a/help/start.html; with an empty target it is the folder
    // /a/help.
    const std::string target = getAttributeValue(toc.get(), "tocitem", "target");
    return target.empty() ? utf8(base) : utf8(base / fl::i18n::utf8_to_ustring(target));
}

}  // namespace

// Collects the code files below the folder, subfolders included. The member is assigned only after
// the whole walk has succeeded, so when anything throws, the earlier list stays, the error is
// logged and the caller still gets the record back.
AddOnManagementMetadata& AddOnManagementMetadata::setCodeFiles(const fl::filesystem::upath& folder) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    try {
        // Names and paths first, the JSON entries once the walk is done: an
        // array of values that grows entry by entry moves every box it holds.
        std::vector<std::pair<std::string, std::string>> hits;
        namespace bfs = boost::filesystem;
        for (bfs::recursive_directory_iterator it(fl::filesystem::detail::make_native_access_form_i18n(folder)), end;
             it != end; ++it) {
            std::string name = it->path().filename().string();
            if (isCodeFileName(name)) hits.emplace_back(std::move(name), it->path().string());
        }
        Array found;
        // With the space reserved up front the array does not have to move its entries while it is
        // being filled.
        found.reserve(hits.size());
        // The names are references into hits, so the moves below take the strings out of it. hits
        // must not be read after this loop.
        for (auto& [name, path] : hits) {
            Object entry;
            entry.emplace("fileName", Value(std::move(name)));
            entry.emplace("filePath", Value(std::move(path)));
            found.emplace_back(std::move(entry));
        }
        codeFiles_ = std::move(found);
    } catch (...) {
        FOUNDATION_DIAG_LOG(detail::metadataChannel(), 0x10,
                            "Exception caught: " << foundation::log::detail::current_exception_chain_as_string());
        FOUNDATION_DIAG_LOG(detail::metadataChannel(), 0x200, "Error populating code files list");
    }
    return *this;
}

// Takes the file's last modification as the installation date. Unlike the code file walk, nothing
// is caught here, so a failure to get the attributes reaches the caller and the old date stays.
AddOnManagementMetadata& AddOnManagementMetadata::setInstalledDate(const fl::filesystem::upath& file) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    // The storage system is asked by IRI and not by plain path, hence the conversion.
    const std::string iri = foundation::storage::vfs::toAbsoluteIRI(file, "file");
    const auto modified =
        Corvantis::TrelvoStorageSystem::GetStorageSystemReference()->getFileAttributes(iri).getLastModified();
    // Subtracting the start of 1970 gives a duration, whose microseconds are then cut down to
    // whole milliseconds: 1500999 microseconds become 1500. The cast selects the overload that
    // stores a number.
    const auto sinceEpoch = modified - boost::posix_time::ptime(boost::gregorian::date(1970, 1, 1));
    return setInstalledDate(static_cast<std::int64_t>(sinceEpoch.total_microseconds() / 1000));
}

// A reference is resolved as if it were written in resources/extensions.json under the installed
// folder. installedFolder_ must therefore be set before the methods below are given relative
// files.
fl::filesystem::upath AddOnManagementMetadata::getAbsolutePathForMetadata(const std::string& reference) const {
    return regfwk::utils::getAbsolutePathForReferencedMetadata(installedFolder_ / u"resources" / u"extensions.json",
                                                               reference);
}

// Works in two passes. The first derives a callback from an address or, failing that, from a file;
// the second adds the getting-started input or lets an explicit callback replace the derived one.
// The object given must not be gettingStarted_ itself, because that is emptied before anything is
// read.
AddOnManagementMetadata& AddOnManagementMetadata::setGettingStarted(const Object& in) {
    gettingStarted_.clear();
    // Each key is looked at only when the ones before it did not decide.
    const std::string* url = textIfPresent(in, "externalDocumentationUrl");
    // An empty externalDocumentationUrl counts as absent and gives way to url.
    if (!url || url->empty()) url = textIfPresent(in, "url");
    if (url && !url->empty()) {
        // An address page yields the callback web('page') and keeps the address beside it. Reading
        // that result back leads to the same two entries, so storing and loading do not change it.
        gettingStarted_["callback"] = Value(detail::commandWithText("web", *url));
        gettingStarted_["url"] = Value(*url);
    } else if (const std::string* file = textIfPresent(in, "file"); file && !file->empty()) {
        // Only the two script suffixes get an edit command. Another kind of file leaves no
        // callback, and the file key itself is not carried over.
        const std::string path = utf8(getAbsolutePathForMetadata(*file));
        if (endsWith(path, ".m") || endsWith(path, ".tvx"))
            gettingStarted_["callback"] = Value(detail::commandWithText("edit", path));
    }
    // A non-empty input takes precedence over a callback given in the same object, which is then
    // ignored. A callback derived above stays in either case.
    if (const std::string* input = textIfPresent(in, "gettingStartedInput"); input && !input->empty()) {
        gettingStarted_["gettingStartedInput"] = Value(*input);
    } else if (const std::string* callback = textIfPresent(in, "callback"); callback && !callback->empty()) {
        gettingStarted_["callback"] = Value(*callback);
    }
    return *this;
}

// The first key present decides, in the order docInput, file, infoFile, url, callback, even if its
// text is empty. The object is kept with all its keys, and a derived callback is written over one
// it already has. The flag is raised where a branch applies and is not lowered anywhere here.
AddOnManagementMetadata& AddOnManagementMetadata::setDocumentation(const Object& in) {
    FOUNDATION_FUNCTION_TRACE_SCOPE(detail::metadataChannel());
    documentation_ = in;
    if (in.count("docInput")) {
        (void)in.at("docInput").getString();
        // The command names the record's own identifier and not the text under docInput, which is
        // only required to be text. The identifier must therefore be set first; abc gives
        // doc('abc').
        documentation_["callback"] = Value(detail::commandWithText("doc", identifier_));
        hasDocumentation_ = true;
    } else if (const std::string* file = textIfPresent(in, "file")) {
        documentation_["callback"] = Value(detail::commandWithText("open", utf8(getAbsolutePathForMetadata(*file))));
        hasDocumentation_ = true;
    } else if (const std::string* info = textIfPresent(in, "infoFile")) {
        const fl::filesystem::upath infoFile = getAbsolutePathForMetadata(*info);
        // Without a resolved path there is nothing to open, so the object stays as given and the
        // flag is left alone.
        if (infoFile.empty()) return *this;
        const std::string help = getHelpLocation(infoFile);
        // This goes through the string overload, which replaces the whole object and adds an
        // action. The infoFile key is gone afterwards, so a stored record is read back through its
        // callback and the action is not added twice.
        setDocumentation("web(\"" + detail::quotedArgument(help, '"') + "\", '-helpbrowser')");
    } else if (const std::string* url = textIfPresent(in, "url")) {
        documentation_["callback"] = Value(detail::commandWithText("web", *url));
        hasDocumentation_ = true;
    } else if (const std::string* callback = textIfPresent(in, "callback")) {
        // The callback is already in the copied object, so only the flag is left to raise, and an
        // empty text does not raise it.
        if (!callback->empty()) hasDocumentation_ = true;
    }
    return *this;
}

}  // namespace addons
