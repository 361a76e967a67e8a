#pragma once
// File operations of the update installer and the runner of its outside
// programs (the package tool, the build tool).

#include <cstddef>
#include <string>
#include <vector>

namespace vy::daemon {

class FileSystemUtils {
public:
    // Removes the file or folder tree at path (a link itself, never what it
    // points at) and prints how many entries went; returns that number, 0
    // when nothing was there or the removal failed (the failure is logged).
    static std::size_t RemoveDirectory(const std::string& path);
    // True when path exists, else whether creating it with its parents worked.
    [[nodiscard]] static bool CreateDirectories(const std::string& path);
    // rename(2); false (and errorText) on failure, for example across file systems.
    [[nodiscard]] static bool MoveDirectory(const std::string& from, const std::string& to);
    [[nodiscard]] static bool MoveDirectory(const std::string& from, const std::string& to, std::string& errorText);
    // Copies the tree recursively; false when any part failed.
    [[nodiscard]] static bool CopyDirectory(const std::string& from, const std::string& to);
    // Runs program with the arguments, no shell, standard input from
    // /dev/null, and collects its standard output into output (emptied
    // first). True when it ran and exited with status 0. The status is taken
    // in a helper process with SIGCHLD at its default, so it is known even
    // while the daemon ignores SIGCHLD.
    [[nodiscard]] static bool RunCommand(const std::string& program, const std::vector<std::string>& args,
                                         std::string& output);
    // Unpacks the package into folder with UnpackPackage (the package tool's
    // own reader, not unzip, which reads another member set of some archives
    // than the one that was verified); prints the command unzip would be,
    // the outcome and the unzip-style output, which ends with "error: " and
    // the reason when it fails.
    [[nodiscard]] static bool ExtractZipFile(const std::string& archive, const std::string& folder,
                                             std::string& output);
};

// A plain name: letters, digits, ".", "_" and "-", not empty, "." or "..".
bool IsPackageFolderName(const std::string& name);

// Whether path is folder + one plain name (folder ends with "/").
bool IsDirectChildOf(const std::string& folder, const std::string& path);

}  // namespace vy::daemon
