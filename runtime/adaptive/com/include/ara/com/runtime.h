#pragma once
// Resolution of instance specifiers through the service-instance manifest
// that lies beside the running executable.
//
//   auto ids = ara::com::runtime::ResolveInstanceIDs(ara::core::InstanceSpecifier("App/Port")).Value();

#include <ara/com/types.h>
#include <ara/core/instance_specifier.h>
#include <ara/core/result.h>

namespace ara::com::runtime {

// The identifiers of every "InstanceSpecifierToInstanceIdentifiers" entry whose
// name contains the specifier's text (an empty text matches all), entries in
// ascending name order, each entry's identifiers in manifest order.
// "ServiceInstanceManifest.json" in the executable's folder is read once per
// process, on the first call. No match, no manifest, a file that is not JSON
// or one without the section: the single identifier InstanceIdentifier::Any.
// Never fails.
ara::core::Result<InstanceIdentifierContainer> ResolveInstanceIDs(ara::core::InstanceSpecifier modelName);

}  // namespace ara::com::runtime
