#include "extension_host/ExtensionModule.h"

#include <algorithm>
#include <stdexcept>

#include "Loader.h"
#include "zov/zov.h"

namespace extension_host {

struct ExtensionModule::Handle {
    std::unique_ptr<LoadedLibrary> library;
    zovFunctionPtr function = nullptr;
    zovVersionPtr versions = nullptr;
};

ExtensionModule::ExtensionModule(const std::string& path) : handle_(std::make_unique<Handle>()) {
    handle_->library = loadLibrary(path);
    handle_->function = reinterpret_cast<zovFunctionPtr>(handle_->library->symbol("zovFunction"));
    handle_->versions = reinterpret_cast<zovVersionPtr>(handle_->library->symbol("zovfilerequiredapiversion"));
}

ExtensionModule::~ExtensionModule() = default;

std::pair<std::uint32_t, std::uint32_t> ExtensionModule::versions() const {
    std::uint32_t release = 0, api = 0;
    handle_->versions(&release, &api);
    return {release, api};
}

CallResult ExtensionModule::call(int nlhs, const std::vector<const zqArray_tag*>& inputs) const {
    CallResult result;
    std::vector<zqArray_tag*> slots(static_cast<std::size_t>(nlhs > 0 ? nlhs : 1), nullptr);
    std::vector<const zqArray_tag*> in(inputs);
    try {
        handle_->function(nlhs, slots.data(), static_cast<int>(in.size()), in.empty() ? nullptr : in.data());
    } catch (const zqHostError& e) {
        result.failed = true;
        result.errorId = e.identifier();
        result.errorText = e.what();
    } catch (const std::exception& e) {
        result.failed = true;
        result.errorId = "std::exception";
        result.errorText = e.what();
    }
    // Slot 0 may be set even when no output was asked for.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        matrix::unique_zqarray_ptr owned(slots[i]);
        if (!result.failed && static_cast<int>(i) < std::max(nlhs, 1)) result.outputs.push_back(std::move(owned));
    }
    return result;
}

}  // namespace extension_host
