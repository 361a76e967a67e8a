/*
 * Construction loads the plug-in through the given factory, passing false for its option, and
 * keeps the reference it returns.
 */
#include "asynciocore/PluginLoader.h"

namespace asynciocore {

PluginLoader::PluginLoader(const std::u16string& path, const std::string& name, const modtrust::IPluginFactory& factory,
                           const std::u16string& extra)
    : name_(name), reference_(factory.loadPlugin(path, name, false, extra)) {}

PluginLoader::~PluginLoader() = default;

}  // namespace asynciocore
