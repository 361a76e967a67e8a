#pragma once
// Small helpers of the add-on record's tests: a message catalogue root of
// their own, captured records of the record's channel, and JSON shortcuts.

#include <set>
#include <string>
#include <sys/stat.h>

#include "fl/i18n/MessageCatalog.h"
#include "foundation/json/Value.h"
#include "foundation/log/DiagnosticLogger.h"
#include "vy/testing/TempDir.h"

namespace addons::test {

inline const char* const kChannel = "addons::AddOnManagementMetadata";

// A catalogue root holding "trelvo_addons:addonsManager" with the given
// content (none when content is empty), set for the process while it lives.
class CatalogRoot {
public:
    explicit CatalogRoot(const std::string& content =
                             "setupActionLabel=Set Up\n"
                             "openDocumentationLabel=Open Documentation\n") {
        ::mkdir((dir_ / "trelvo_addons").c_str(), 0755);
        if (!content.empty()) vy::testing::writeFile(dir_ / "trelvo_addons/addonsManager.msgcat", content);
        fl::i18n::MessageCatalog::setCatalogRoot(dir_.path());
    }
    ~CatalogRoot() { fl::i18n::MessageCatalog::setCatalogRoot(""); }

private:
    vy::testing::TempDir dir_{"catalogs"};
};

// Captures the record's channel at the given mask for the scope.
class ChannelCapture {
public:
    explicit ChannelCapture(std::uint32_t mask = 0x4 | 0x10 | 0x200) { foundation::log::setLevelMask(kChannel, mask); }
    ~ChannelCapture() { foundation::log::setLevelMask(kChannel, foundation::log::defaultLevelMask); }
    std::vector<foundation::log::Record> records() const {
        std::vector<foundation::log::Record> out;
        for (auto& r : sink_.records())
            if (r.channel == kChannel) out.push_back(r);
        return out;
    }
    std::vector<std::string> texts(std::uint32_t level) const {
        std::vector<std::string> out;
        for (auto& r : records())
            if (r.level == level) out.push_back(r.text);
        return out;
    }

private:
    foundation::log::CaptureSink sink_;
};

inline std::set<std::string> keysOf(const foundation::json::Object& o) {
    std::set<std::string> keys;
    for (const auto& kv : o) keys.insert(kv.first);
    return keys;
}

inline std::string text(const foundation::json::Object& o) {
    return foundation::json::serialize(foundation::json::Value(o));
}

inline foundation::json::Object obj(std::initializer_list<std::pair<const std::string, foundation::json::Value>> l) {
    return foundation::json::Object(l);
}

}  // namespace addons::test
