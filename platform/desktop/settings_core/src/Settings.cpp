/*
 * Implements the settings tree as nodes that own their children, with Settings objects as light
 * handles on them. All nodes of a tree share one Tree, whose mutex guards children, values and
 * observers. A change is stored under that mutex while the observers are collected, and they are
 * called once it is released. The preferences directory and the installed root live in a separate
 * process state with its own mutex.
 */
#include "settings/core/Settings.h"

#include <map>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "settings/standalone/SettingsRoot.h"

namespace settings::core {

namespace {

constexpr const char* kFactory = "factory";
constexpr const char* kUser = "user";

// Shared by every node of one tree. Observer identifiers come from here, so they are unique across
// the tree and not just within a node.
struct Tree {
    std::mutex mutex;
    std::uint64_t nextObserver = 1;
};

// Reading accepts the empty level as a request for the effective value; writing does not, because
// a value has to be stored at a definite level.
void checkLevel(const std::string& level, bool allowEffective) {
    if (level == kFactory || level == kUser || (allowEffective && level.empty())) return;
    throw std::invalid_argument("unknown settings level \"" + level + "\"");
}

// A dot would make the child unreachable, since getSettingsByFullName splits names at dots.
void checkChildName(const std::string& name) {
    if (name.empty() || name.find('.') != std::string::npos)
        throw std::invalid_argument("invalid settings name \"" + name + "\"");
}

}  // namespace

struct Settings::Node {
    std::shared_ptr<Tree> tree;
    // Weak because the parent owns its children; a strong pointer back would form a cycle that is
    // never freed. A handle on a child therefore does not keep the groups above it alive.
    std::weak_ptr<Node> parent;
    std::string name;
    // Set once when the node is made and not changed afterwards, which lets name() and fullName()
    // return references without locking.
    std::string fullName;
    bool isSetting = false;
    std::map<std::string, std::shared_ptr<Node>> children;
    std::map<std::string, fl::ustring> values;  // by level
    // Held by shared pointer so that set can keep an observer alive after leaving the lock, even
    // if it is removed meanwhile.
    std::map<std::uint64_t, std::shared_ptr<const Observer>> observers;
};

Settings::Settings(std::shared_ptr<Node> node) : node_(std::move(node)) {}
Settings::~Settings() = default;

std::shared_ptr<Settings> Settings::createRoot() {
    auto node = std::make_shared<Node>();
    node->tree = std::make_shared<Tree>();
    return std::make_shared<Settings>(std::move(node));
}

const std::string& Settings::name() const { return node_->name; }
const std::string& Settings::fullName() const { return node_->fullName; }

// Walks down one part at a time: "trelvo.addons" looks up "trelvo", then "addons" from position 7.
// A leading, doubled or trailing dot produces an empty part and ends the search with nullptr. Each
// call returns a new handle, so two handles on one node differ as pointers.
std::shared_ptr<Settings> Settings::getSettingsByFullName(const std::string& dottedName) const {
    if (dottedName.empty()) return nullptr;
    std::lock_guard<std::mutex> lock(node_->tree->mutex);
    std::shared_ptr<Node> at = node_;
    std::size_t begin = 0;
    for (;;) {
        std::size_t end = dottedName.find('.', begin);
        std::string part = dottedName.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
        auto it = at->children.find(part);
        if (part.empty() || it == at->children.end()) return nullptr;
        at = it->second;
        if (end == std::string::npos) break;
        begin = end + 1;
    }
    return std::make_shared<Settings>(std::move(at));
}

namespace {

// Finds or creates the child in one locked step, so two threads adding the same name get the same
// node. An existing child is returned with its values and observers intact, provided it is of the
// requested kind.
std::shared_ptr<Settings::Node> addChild(const std::shared_ptr<Settings::Node>& parent, const std::string& name,
                                         bool isSetting) {
    checkChildName(name);
    std::lock_guard<std::mutex> lock(parent->tree->mutex);
    if (parent->isSetting) throw std::logic_error("setting " + parent->fullName + " cannot hold children");
    auto& child = parent->children[name];
    if (!child) {
        child = std::make_shared<Settings::Node>();
        child->tree = parent->tree;
        child->parent = parent;
        child->name = name;
        // Children of the root take their bare name, so full names never begin with a dot.
        child->fullName = parent->fullName.empty() ? name : parent->fullName + "." + name;
        child->isSetting = isSetting;
    } else if (child->isSetting != isSetting) {
        throw std::logic_error(child->fullName + (isSetting ? " is a group" : " is a setting"));
    }
    return child;
}

// Under the tree's lock.
Settings::Node& settingOf(const Settings::Node& group, const std::string& key) {
    auto it = group.children.find(key);
    if (it == group.children.end() || !it->second->isSetting) {
        std::string full = group.fullName.empty() ? key : group.fullName + "." + key;
        throw std::runtime_error("Setting " + full + " does not exist");
    }
    return *it->second;
}

}  // namespace

std::shared_ptr<Settings> Settings::addGroup(const std::string& name) {
    return std::make_shared<Settings>(addChild(node_, name, false));
}

std::shared_ptr<Settings> Settings::addSetting(const std::string& name) {
    return std::make_shared<Settings>(addChild(node_, name, true));
}

template <>
fl::ustring Settings::get<fl::ustring>(const std::string& key, const std::string& level) const {
    checkLevel(level, true);
    std::lock_guard<std::mutex> lock(node_->tree->mutex);
    const Node& setting = settingOf(*node_, key);
    // The user level is tried first, which makes it win for the empty level. With "factory" asked
    // for, the user entry is skipped even if it is set.
    for (const char* l : {kUser, kFactory}) {
        if (!level.empty() && level != l) continue;
        auto it = setting.values.find(l);
        if (it != setting.values.end()) return it->second;
    }
    return {};
}

// Stores the value and notifies in two phases, the first under the lock and the second outside it.
// The event carries the name and level but not the value, so an observer has to read it back.
template <>
void Settings::set<fl::ustring>(const std::string& key, const fl::ustring& value, const std::string& level) {
    checkLevel(level, false);
    std::vector<std::shared_ptr<const Observer>> toCall;
    SettingsValueChangeEvent event;
    {
        std::lock_guard<std::mutex> lock(node_->tree->mutex);
        Node& setting = settingOf(*node_, key);
        auto it = setting.values.find(level);
        // Setting an equal value is silent. A level that holds nothing yet still counts as
        // changed, even when the new value is empty text.
        if (it != setting.values.end() && it->second == value) return;
        setting.values[level] = value;
        event = SettingsValueChangeEvent{setting.fullName, level};
        // Collects the setting's own observers first, then those of each group up to the root, and
        // by ascending identifier within a node.
        for (const Node* at = &setting; at;) {
            for (const auto& entry : at->observers) toCall.push_back(entry.second);
            auto parent = at->parent.lock();
            at = parent.get();
        }
    }
    // The mutex is not recursive, so calling observers under it would deadlock as soon as one read
    // or changed a setting of this tree.
    for (const auto& observer : toCall) {
        try {
            (*observer)(event);
        } catch (...) {
            // An observer's failure is its own; the value is set.
        }
    }
}

std::uint64_t Settings::addObserver(Observer observer) {
    std::lock_guard<std::mutex> lock(node_->tree->mutex);
    std::uint64_t id = node_->tree->nextObserver++;
    node_->observers.emplace(id, std::make_shared<const Observer>(std::move(observer)));
    return id;
}

// Removes only from this node; an identifier issued for another node has no effect. An observer
// that a running set has already collected may still be called after this returns.
void Settings::removeObserver(std::uint64_t id) {
    std::lock_guard<std::mutex> lock(node_->tree->mutex);
    node_->observers.erase(id);
}

namespace {

// One state for both namespaces below, guarded by its own mutex and independent of any tree's
// lock.
struct ProcessState {
    std::mutex mutex;
    fl::ustring preferencesDirectory;
    std::shared_ptr<Settings> root;
};

ProcessState& processState() {
    static ProcessState state;
    return state;
}

}  // namespace

fl::ustring getDefaultPreferencesDirectoryUStr() {
    auto& s = processState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.preferencesDirectory;
}

void setDefaultPreferencesDirectory(const fl::ustring& directory) {
    auto& s = processState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.preferencesDirectory = directory;
}

}  // namespace settings::core

namespace settings::standalone {

// Returns a shared handle, so the caller's tree stays alive even if another root is installed
// afterwards.
std::shared_ptr<core::Settings> getSettingsRoot() {
    auto& s = core::processState();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.root;
}

void setSettingsRoot(std::shared_ptr<core::Settings> root) {
    auto& s = core::processState();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.root = std::move(root);
}

}  // namespace settings::standalone
