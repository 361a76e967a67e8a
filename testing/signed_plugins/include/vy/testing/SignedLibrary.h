#pragma once
// Checks a code-signed deliverable from outside, as a release check would:
// readelf lists ".certificate", ".cachain" and ".signature", openssl reads
// the embedded certificate, and the verifier accepts the file against the
// anchors in a PEM file.
//
//   EXPECT_THAT(vy::testing::signedLibraryProblems(VY_SIGNED_LIBRARY, anchors), ::testing::IsEmpty());

#include <string>
#include <vector>

namespace vy::testing {

// The problems found, in words; empty when the library is properly signed.
std::vector<std::string> signedLibraryProblems(const std::string& library, const std::string& anchorsFile);

}  // namespace vy::testing
