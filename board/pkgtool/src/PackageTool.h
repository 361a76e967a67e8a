#pragma once
// The two jobs of board_pkg_tool: checking a package's signature and putting
// the target's address into a service configuration.

#include <string>
#include <vector>

#include "fl/ustring.h"

namespace vy::pkgtool {

// The placeholder the service configurations carry instead of the target's
// address; each "." stands for any one character.
constexpr const char* kPlaceholderAddress = "127.000.000.001";

// Checks the package's whole-package signature with the public key (hex of a
// DER SubjectPublicKeyInfo). Prints the outcome (success on stdout, every
// failure on stderr); 0 when properly signed, -1 otherwise.
int VerifyPackageSignature(const std::string& path, const std::string& publicKeyHex);

// Replaces every placeholder in the file by the target's address (see
// TargetAddress), padding each changed line with blanks so the file keeps
// its length. Each changed line is written in place (through a symbolic link
// the linked file changes; a file bind-mounted on its own works); a file
// without a placeholder is not touched. -1 when the file does not exist or a
// write fails (the failure is printed on the error stream; lines before it
// are already changed), else 0 (also when it cannot be opened for reading and
// writing, which leaves it as it was).
int ReplaceIpAddress(const fl::ustring& path);

// The address to write: the first IPv4 address in TARGET_IP_ADDR unless that
// is unset, empty or begins with "127."; else the first IPv4 address that
// "hostname -i" prints; else "127.0.0.1".
std::string TargetAddress();

// One line (without its line feed) with every placeholder replaced by the
// address and, per replacement, 15 minus the address's length blanks at the
// end. Returns false (line unchanged) when it holds no placeholder.
bool ReplaceInLine(const std::string& address, std::string& line);

// Runs argv[0] (searched on PATH) with the arguments and no shell, and
// collects its standard output into output (emptied first). True when it ran
// and exited with status 0.
bool CaptureCommandOutput(const std::vector<std::string>& argv, std::string& output);

}  // namespace vy::pkgtool
