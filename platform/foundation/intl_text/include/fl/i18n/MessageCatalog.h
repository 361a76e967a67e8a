#pragma once
// Message catalogues: the texts a component shows, looked up by message
// identifier, read from files below a catalogue root.
//
//   fl::i18n::MessageCatalog::setCatalogRoot("/opt/app/resources/catalogs");
//   auto catalog = fl::i18n::MessageCatalog::openCatalog("trelvo_addons:addonsManager");
//   fl::ustring label = catalog->get_message("setupActionLabel");
//
// A catalogue identifier is "<component>:<name>" (ASCII letters, digits and
// '_' in each part); its file is <root>/<component>/<name>.msgcat. The file
// is UTF-8 text, one message a line:
//
//   # comment
//   setupActionLabel=Set Up
//   multiLine=first line\nsecond line
//
// Blank lines and lines whose first character is '#' are skipped. An
// identifier starts with an ASCII letter and goes on with letters, digits,
// '_' and '.'; the text is the rest of the line after the first '=', where
// "\n" stands for a line break and "\\" for a backslash (no other escape).
// A file larger than kMaxCatalogBytes, a line that is not of this form, an
// identifier given twice, a NUL byte or text that is not UTF-8 makes the
// whole catalogue unreadable: CatalogError names the file, the line and why.
//
// A text may hold holes "{0}", "{1}", ...: the message identifier's
// arguments fill them by position (texts as they are, numbers in decimal,
// flags as "true"/"false"). A brace not of that form is plain text.
//
//   resource_core::BaseMsgID id("addon_installer:addon_installer_resources", "upgradeFromPreviousTitle",
//                               {std::string("R2026a")});
//   fl::ustring title = fl::i18n::MessageCatalog::get_message(id);

#include <cstddef>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "fl/ustring.h"
#include "resource_core/BaseMsgID.h"

namespace fl::i18n {

class CatalogError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Sets up the library for the process; calling it again does nothing.
void initialize();

class MessageCatalog {
public:
    static constexpr std::size_t kMaxCatalogBytes = 1 << 20;

    // The root below which catalogues are found, for the whole process. When
    // it was never set (or set to ""), the environment variable
    // FL_I18N_CATALOG_ROOT gives it.
    static void setCatalogRoot(const std::string& root);
    static std::string catalogRoot();
    // Roots the catalogues at <installRoot>/resources/msgcat, as the
    // product's start-up does. Throws std::invalid_argument for a root that
    // is not valid UTF-16.
    static void MessageCatalogInit(const ustring& installRoot);

    // Reads the catalogue's file. Throws std::invalid_argument for an
    // identifier not of the form above, CatalogError when no root is set or
    // the file is missing, unreadable, too large or malformed.
    static std::shared_ptr<const MessageCatalog> openCatalog(const std::string& catalogId);

    // The catalogue held in text (the file's content); origin names it in
    // errors. Throws CatalogError as openCatalog.
    static MessageCatalog parse(const std::string& text, const std::string& origin);

    // The message's text; CatalogError when the catalogue has no such message.
    ustring get_message(const std::string& messageId) const;
    // The message with its holes filled from arguments; CatalogError also
    // when a hole has no argument.
    ustring format(const std::string& messageId, const std::vector<resource_core::BaseMsgID::Argument>& arguments) const;
    // The message id.key() of the catalogue id.catalogue() (read with
    // openCatalog), holes filled from id.arguments(); throws as openCatalog
    // and format.
    static ustring get_message(const resource_core::BaseMsgID& id);
    std::size_t size() const { return messages_.size(); }

private:
    MessageCatalog(std::string origin, std::map<std::string, ustring> messages)
        : origin_(std::move(origin)), messages_(std::move(messages)) {}

    std::string origin_;
    std::map<std::string, ustring> messages_;
};

}  // namespace fl::i18n
