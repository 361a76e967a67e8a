#pragma once
// The registration framework's records of resources: a folder registered
// with its metadata and its state.

#include <cstdint>
#include <string>
#include <vector>

#include "fl/ustring.h"
#include "foundation/json/Value.h"

namespace regfwkdatastructures {

// A kind of metadata ("addons_core", "qv.addons") and a selector the
// framework keeps with it.
struct ResourceSpecification {
    std::string name;
    std::int32_t kind = 0;
    friend bool operator==(const ResourceSpecification& a, const ResourceSpecification& b) {
        return a.name == b.name && a.kind == b.kind;
    }
};

enum ResourceState : std::int32_t { Registered = 0, Enabled = 1, Disabled = 2 };

// One metadata entry of a resource.
struct ResourceMetadata {
    std::string name;  // the specification it belongs to
    foundation::json::Value value;
};

struct ResourceInformation {
    fl::ustring location;  // the resource's folder
    ResourceState state = Registered;
    std::vector<ResourceMetadata> metadata;

    // {"location": ..., "state": n, "metadata": [{"name": ..., "value": ...}]};
    // the flags add nothing here.
    foundation::json::Value toJson(bool withState, bool pretty) const;
};

}  // namespace regfwkdatastructures
