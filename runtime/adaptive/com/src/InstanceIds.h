#pragma once
// The two halves of ResolveInstanceIDs, apart so tests and the fuzz harness
// can drive them without a manifest beside the executable.

#include <string>
#include <string_view>

#include <ara/com/types.h>
#include <ara/manifestreader/manifest.h>

namespace ara::com::runtime::detail {

// The service manifest at path; empty when it cannot be opened or parsed.
ara::manifestreader::ServiceManifestInfo loadServiceManifest(const std::string& path) noexcept;

// Identifiers of every entry whose name contains specifier, names ascending;
// InstanceIdentifier::Any alone when none matches.
InstanceIdentifierContainer matchInstanceIds(const ara::manifestreader::InstanceIdsMap& ids,
                                             std::string_view specifier);

}  // namespace ara::com::runtime::detail
