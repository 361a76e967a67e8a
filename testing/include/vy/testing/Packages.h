#pragma once
// Real zip packages for tests, signed by the signing script (sign-package in
// this folder) with openssl. Every helper throws std::runtime_error with the
// tool's own error text when zip, unzip or openssl fail.
//
//     vy::testing::TempDir dir;
//     std::string pkg = dir / "app.tvpkg";
//     vy::testing::makeZip(pkg, {{"misc/PackageDescription.json", "{}"}, {"bin/app", "...", true}});
//     vy::testing::signPackage(pkg, key);

#include <string>
#include <vector>

namespace vy::testing {

struct PackageMember {
    std::string name;  // relative path; folders are made as needed
    std::string content;
    bool executable = false;
};

// Writes the members into a scratch folder and zips it into zipPath (which
// must not exist yet), deflated or, with stored, without compression.
void makeZip(const std::string& zipPath, const std::vector<PackageMember>& members, bool stored = false);

// Adds (or replaces) members of an existing zip.
void addToZip(const std::string& zipPath, const std::vector<PackageMember>& members, bool stored = false);

// Signs the zip in place with the private key (PEM).
void signPackage(const std::string& zipPath, const std::string& privateKeyPem);

// Changes after the fact what zip records of a member: the Unix mode with
// its file type in the central directory (0120777 makes a symbolic link whose
// target is the member's bytes, 0100755 an executable file). Throws when the
// zip or the member is not found.
void setMemberMode(const std::string& zipPath, const std::string& member, unsigned mode);

// Appends a second, complete member set (local headers, central directory
// and end record) as the archive comment of an existing zip that has none:
// readers that take the last end record see only these members.
void hideMembersInComment(const std::string& zipPath, const std::vector<PackageMember>& members);

// Makes a fresh RSA private key (PEM) of the given size at path.
void makeSigningKey(const std::string& path, int bits = 2048);

}  // namespace vy::testing
