#pragma once
// The suite's settings tree: groups and settings addressed by dotted names,
// each setting holding a UTF-16 text per level.
//
//   auto root = settings::core::Settings::createRoot();
//   root->addGroup("trelvo")->addGroup("addons")->addSetting("InstallationFolder");
//   auto addons = root->getSettingsByFullName("trelvo.addons");
//   addons->set<fl::ustring>("InstallationFolder", u"/data/addons", "user");
//   addons->get<fl::ustring>("InstallationFolder", "");  // the effective value
//   settings::standalone::setSettingsRoot(root);        // what the host does
//
// Levels are "factory" and "user"; the user level wins where both hold a
// value, and the empty level name asks for that effective value. A change of
// a value is reported to the observers of the setting and of every group
// above it, on the thread that set it, after the tree's lock is released.
// Every operation is safe from any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "fl/ustring.h"

namespace settings::core {

// One value of one setting changed.
struct SettingsValueChangeEvent {
    std::string settingName;  // full dotted name, "trelvo.addons.InstallationFolder"
    std::string level;        // the level that was set
};

class Settings {
public:
    using Observer = std::function<void(const SettingsValueChangeEvent&)>;

    // A new, empty tree.
    static std::shared_ptr<Settings> createRoot();

    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;
    ~Settings();

    // The last part of the name, and the whole dotted name (empty for the root).
    const std::string& name() const;
    const std::string& fullName() const;

    // The group or setting of a dotted name below this node; empty when a
    // part is missing or the name is empty or malformed ("a..b").
    std::shared_ptr<Settings> getSettingsByFullName(const std::string& dottedName) const;

    // The child group or setting of that name, made when missing. Throws
    // std::invalid_argument for an empty name or one holding '.', and
    // std::logic_error when the child exists as the other kind or this node
    // is a setting.
    std::shared_ptr<Settings> addGroup(const std::string& name);
    std::shared_ptr<Settings> addSetting(const std::string& name);

    // The value of the child setting key at a level ("" for the effective
    // value); an unset value is empty. Throws std::runtime_error "Setting
    // <full name> does not exist" when this node has no such setting, and
    // std::invalid_argument for an unknown level.
    template <typename T>
    T get(const std::string& key, const std::string& level) const;
    // Sets the value at a level ("factory" or "user"); observers hear of it
    // when it differs from the value held. Throws as get.
    template <typename T>
    void set(const std::string& key, const T& value, const std::string& level);

    // Observers of this node and of everything below it; an identifier to
    // remove them with. An observer that throws does not stop the others;
    // the setter never sees the exception.
    std::uint64_t addObserver(Observer observer);
    void removeObserver(std::uint64_t id);

    struct Node;
    explicit Settings(std::shared_ptr<Node> node);

private:
    std::shared_ptr<Node> node_;
};

template <>
fl::ustring Settings::get<fl::ustring>(const std::string& key, const std::string& level) const;
template <>
void Settings::set<fl::ustring>(const std::string& key, const fl::ustring& value, const std::string& level);

// The default preferences directory of the running product; empty until a
// host or a test sets it.
fl::ustring getDefaultPreferencesDirectoryUStr();
void setDefaultPreferencesDirectory(const fl::ustring& directory);

}  // namespace settings::core
