#pragma once
// Unpacking a verified package with the reader its signature was checked
// with, so what lands on disk is exactly the members the signature covers.

#include <string>

namespace vy::daemon {

// Writes every member of the zip at archive, except its signature part, into
// folder (an existing, empty folder), reading it as the package tool does.
// Folders get mode 0755; a file 0755 when its bytes begin as a program does
// ("\x7F" "ELF" or "#!"), else 0644: the archive's modes are not used. The
// output has one line per entry in unzip's wording ("   creating: ",
// "  inflating: ", " extracting: " and the path). False, with the reason in
// error, when the archive cannot be read or is refused (see
// ZipPhysicalPackage::open), a member name is absolute, empty or steps
// outside the folder (a "." or ".." part), or a write fails; what was written
// so far stays for the caller to remove.
[[nodiscard]] bool UnpackPackage(const std::string& archive, const std::string& folder, std::string& output,
                                 std::string& error);

// Whether a member name stays inside the folder it is unpacked into.
bool IsSafeMemberName(const std::string& name);

}  // namespace vy::daemon
