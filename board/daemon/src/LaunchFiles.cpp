/*
 * Turns hierarchy documents, execution group documents and launch arguments from text into lists
 * of names. ReadWholeFile fetches the text, and the parsers work on it without touching files.
 * Malformed JSON yields a discarded value instead of an exception, and errors inside a hierarchy
 * are caught node by node.
 */
#include "LaunchFiles.h"

#include <cerrno>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

#include "Configuration.h"

namespace vy::daemon {

namespace {

// The try block belongs to each call, so a bad node ends only its own walk and its siblings go on.
// A composition "comp" holding a component "a" adds "comp/a"; a node of another type adds nothing.
void walkHierarchyNode(const nlohmann::json& node, const std::string& prefix, std::vector<std::string>& names) {
    try {
        const std::string type = node.at("Type").get<std::string>();
        if (type == "component") {
            names.push_back(prefix + node.at("Name").get<std::string>());
        } else if (type == "composition") {
            const std::string inner = prefix + node.at("Name").get<std::string>() + "/";
            const nlohmann::json& contents = node.at("Contents");
            if (contents.is_array()) {
                for (const auto& member : contents) walkHierarchyNode(member, inner, names);
            } else {
                // A single member may stand without an array around it.
                walkHierarchyNode(contents, inner, names);
            }
        }
    } catch (const nlohmann::json::exception& e) {
        DaemonLogger().LogError() << "Error parsing the content of an architecture model json file: " << e.what()
                                  << ".";
    }
}

}  // namespace

std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // EIO stands in when the stream failed without setting errno, as error number 0 would read as
    // success.
    if (!in) throw std::system_error(errno ? errno : EIO, std::generic_category(), path);
    // A folder opens as a stream and reads as empty text, which is not JSON.
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool ParseCompositionHierarchy(const std::string& text, std::vector<std::string>& names) {
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded()) return false;
    walkHierarchyNode(doc, "", names);
    return true;
}

GroupLookup FindExecutionGroup(const std::string& text, const std::string& name, std::vector<std::string>& members) {
    const nlohmann::json doc = nlohmann::json::parse(text, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) return GroupLookup::Invalid;
    const auto order = doc.find("ExecutionOrder");
    // A null value would be walked as an empty list and give NotFound, so it is caught here.
    if (order == doc.end() || order->is_null()) return GroupLookup::Invalid;
    // Walking a value that is not an array visits the value itself: a single
    // string is a group of one, an object is walked by its values.
    for (const auto& group : *order) {
        // Emptied for each group, so Found returns one group only. That group is read to its end
        // even after the name has matched; on Invalid, members may hold part of a group.
        members.clear();
        bool holdsName = false;
        for (const auto& member : group) {
            if (!member.is_string()) return GroupLookup::Invalid;
            members.push_back(member.get<std::string>());
            holdsName = holdsName || members.back() == name;
        }
        if (holdsName) return GroupLookup::Found;
    }
    members.clear();
    return GroupLookup::NotFound;
}

std::vector<std::string> SplitLaunchArgument(const std::string& argument, char separator) {
    // Starting with one empty text keeps the result from ever being empty: "" gives one empty
    // text, and "a,,b," gives "a", "" and "b".
    std::vector<std::string> texts(1);
    for (char c : argument) {
        if (c == separator)
            texts.emplace_back();
        else
            texts.back() += c;
    }
    if (texts.size() > 1 && texts.back().empty()) texts.pop_back();
    return texts;
}

}  // namespace vy::daemon
