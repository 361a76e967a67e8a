#pragma once
// The root a storage location lies below.

namespace agent::persistentstorage {

// Custom: the custom root named by the location's id; without an id, or
// with one that is not registered, the user root. The engine takes any
// other value as User.
enum class StorageRoot { Factory = 0, User = 1, Custom = 2 };

}  // namespace agent::persistentstorage
