#pragma once
// Applications and compositions installed into a test's applications folder,
// each program a link to the stand-in application.

#include <filesystem>
#include <string>
#include <vector>

#include "vy/testing/Process.h"
#include "vy/testing/TestApp.h"
#include "vy/testing/TempDir.h"

namespace vy::daemon::test {

// A single application: apps/name/name.
inline void installApp(const std::string& apps, const std::string& name) {
    std::filesystem::create_directories(apps + "/" + name);
    std::filesystem::create_symlink(vy::testing::testAppPath(), apps + "/" + name + "/" + name);
}

// A composition folder apps/comp with its hierarchy file. A component
// comp/x/y runs the program apps/comp/x/y/y in the folder apps/comp/comp/x/y.
// The folder is built beside the applications folder and moved in whole, so
// that the daemon never sees it without its hierarchy; an existing folder is
// replaced.
inline void installComposition(const std::string& apps, const std::string& comp, const std::string& hierarchy,
                               const std::vector<std::string>& components) {
    const std::string folder = apps + ".stage-" + comp;
    std::filesystem::remove_all(folder);
    if (std::filesystem::exists(apps + "/" + comp))
        std::filesystem::copy(apps + "/" + comp, folder,
                              std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
    std::filesystem::create_directories(folder);
    vy::testing::writeFile(folder + "/" + comp + "_CompositionHierarchy.json", hierarchy);
    for (const auto& component : components) {
        const std::string inner = component.substr(comp.size() + 1);
        const std::string leaf = component.substr(component.find_last_of('/') + 1);
        std::filesystem::create_directories(folder + "/" + inner);
        std::filesystem::create_symlink(vy::testing::testAppPath(), folder + "/" + inner + "/" + leaf);
        std::filesystem::create_directories(folder + "/" + component);
    }
    std::filesystem::remove_all(apps + "/" + comp);
    std::filesystem::rename(folder, apps + "/" + comp);
}

// comp holding a, b and the composition sub, whose "Contents" is the single
// component d.
constexpr const char* kNestedHierarchy = R"({"Type":"composition","Name":"comp","Contents":[
    {"Type":"component","Name":"a"},
    {"Type":"component","Name":"b"},
    {"Type":"composition","Name":"sub","Contents":{"Type":"component","Name":"d"}}]})";

inline std::vector<std::string> nestedComponents() { return {"comp/a", "comp/b", "comp/sub/d"}; }

}  // namespace vy::daemon::test
