#pragma once
// The launch data of the applications folder that the daemon reads as JSON:
// composition hierarchy files and the execution groups of "groups.json".
//
//   std::vector<std::string> names;
//   ParseCompositionHierarchy(ReadWholeFile(path), names);  // comp/a, comp/sub/d, ...
//
// The parsers take the text, so a file that cannot be opened is the
// caller's case (ReadWholeFile throws); they never throw themselves.

#include <string>
#include <vector>

namespace vy::daemon {

// Whole content of a file (binary). Throws std::system_error with the
// system's error number when it cannot be opened.
std::string ReadWholeFile(const std::string& path);

// Appends the component names of a hierarchy document, in document order:
// the enclosing compositions' names, each followed by "/", then the
// component's own. False when the text is not JSON. A node without "Type"
// or "Name", a composition without "Contents", or a member that is no node
// writes one error line and is skipped with its subtree; the rest is read.
[[nodiscard]] bool ParseCompositionHierarchy(const std::string& text, std::vector<std::string>& names);

enum class GroupLookup {
    Found,     // members holds the first group that names the application
    NotFound,  // no group names it
    Invalid,   // not JSON, no "ExecutionOrder", or a member that is no string
};

// Looks the name up in the "ExecutionOrder" of a groups document. A group
// may be an array of names, an object (walked by its values) or a single
// name. Groups after the one found are not looked at.
[[nodiscard]] GroupLookup FindExecutionGroup(const std::string& text, const std::string& name,
                                             std::vector<std::string>& members);

// The texts between commas of a launch argument: two commas in a row give
// an empty text, one comma at the very end adds nothing.
std::vector<std::string> SplitLaunchArgument(const std::string& argument, char separator = ',');

}  // namespace vy::daemon
