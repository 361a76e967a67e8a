/*
 * Loads an extension module, looks up its two entry points once and calls them through the stored
 * pointers. A call lends the inputs to the module, takes ownership of whatever it left in the
 * output slots and turns the exceptions it handles into a failed result with an identifier and a
 * text.
 */
#include "extension_host/ExtensionModule.h"

#include <algorithm>
#include <stdexcept>

#include "Loader.h"
#include "zov/zov.h"

#if defined(EXTENSION_HOST_MSGID)
// Message-identified exceptions are reported with their identifier; builds
// without the base library (the cross builds) see them as std::exception.
#include "foundation/core/except/IMsgIDException.h"
#endif

namespace extension_host {
namespace {

#if defined(EXTENSION_HOST_MSGID)
// Writes one code point as one to four bytes: U+00E9 becomes C3 A9.
void appendUtf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// A lone surrogate is kept as its own code point.
std::string toUtf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t u = text[i];
        // Joins a high and a low surrogate and steps over the second: D83D DE00 gives 0x1F600. The
        // length test must come before the look at the next unit.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            u = 0x10000 + ((u - 0xD800) << 10) + (text[++i] - 0xDC00);
        appendUtf8(out, u);
    }
    return out;
}
#endif

}  // namespace

// Both function pointers lead into the library, so they are valid only while it stays loaded.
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
    // At least one slot is needed, since a function may write slot 0 without looking at nlhs.
    std::vector<zqArray_tag*> slots(static_cast<std::size_t>(nlhs > 0 ? nlhs : 1), nullptr);
    // The module receives a copy of the pointer list, so it cannot change the caller's.
    std::vector<const zqArray_tag*> in(inputs);
    // The handlers run from specific to general. A message-identified exception may also be a
    // std::exception, as the probe's is, and would lose its identifier if that handler came first.
    try {
        handle_->function(nlhs, slots.data(), static_cast<int>(in.size()), in.empty() ? nullptr : in.data());
    } catch (const zqHostError& e) {
        result.failed = true;
        result.errorId = e.identifier();
        result.errorText = e.what();
    }
#if defined(EXTENSION_HOST_MSGID)
    catch (const foundation::core::except::IMsgIDException& e) {
        result.failed = true;
        result.errorId = e.GetID();
        result.errorText = toUtf8(e.GetUnicodeMessageTxt());
    }
#endif
    catch (const std::exception& e) {
        result.failed = true;
        result.errorId = "std::exception";
        result.errorText = e.what();
    }
    // Slot 0 may be set even when no output was asked for.
    for (std::size_t i = 0; i < slots.size(); ++i) {
        // Taking ownership first means that an array set before a failure is destroyed at the end
        // of this pass.
        matrix::unique_zqarray_ptr owned(slots[i]);
        // Null slots are passed on too, so an output's index stays its slot number.
        if (!result.failed && static_cast<int>(i) < std::max(nlhs, 1)) result.outputs.push_back(std::move(owned));
    }
    return result;
}

}  // namespace extension_host
