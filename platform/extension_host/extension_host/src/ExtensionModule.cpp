/*
 * Loads a library, finds entry points by name and runs them on host arrays. Both classes keep the
 * library loaded through their Handle and send calls through guardedCall, which supplies the
 * output slots, turns the exceptions it catches into error text and takes ownership of what the
 * callee left in the slots. BuiltinFunction differs in its lookup: hostSymbol builds the exported
 * name from the qualified one, in a plain and an owning form, and call converts the owning slots
 * back to plain ones.
 */
#include "extension_host/ExtensionModule.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "Loader.h"
#include "zov/zov.h"

#if defined(EXTENSION_HOST_MSGID)
// Message-identified exceptions are reported with their identifier; builds
// without the base library (the cross builds) see them as std::exception.
#include "foundation/core/except/IMsgIDException.h"
#include "vy/internal/Utf8.h"
#endif

namespace extension_host {
namespace {

#if defined(EXTENSION_HOST_MSGID)
// A lone surrogate is kept as its own code point.
std::string toUtf8(const std::u16string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t u = text[i];
        // A high surrogate is joined only when a low one follows, and ++i then consumes that
        // second unit. D800 DF48 gives 10000 + 0 + 348 = 10348.
        if (u >= 0xD800 && u < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
            u = 0x10000 + ((u - 0xD800) << 10) + (text[++i] - 0xDC00);
        vy::internal::appendUtf8(out, u);
    }
    return out;
}
#endif

}  // namespace

// The function pointers lead into the library and are good only while it stays loaded, so they are
// kept beside it.
struct ExtensionModule::Handle {
    std::unique_ptr<LoadedLibrary> library;
    zovFunctionPtr function = nullptr;
    zovVersionPtr versions = nullptr;
};

// symbol throws for a missing name, so both pointers are set once construction succeeds. On a
// throw, handle_ is destroyed and lets go of the library.
ExtensionModule::ExtensionModule(const std::string& path) : handle_(std::make_unique<Handle>()) {
    handle_->library = loadLibrary(path);
    handle_->function = reinterpret_cast<zovFunctionPtr>(handle_->library->symbol("zovFunction"));
    handle_->versions = reinterpret_cast<zovVersionPtr>(handle_->library->symbol("zovfilerequiredapiversion"));
}

// Defined here because unique_ptr needs the complete Handle to delete it, and the header only
// declares the type.
ExtensionModule::~ExtensionModule() = default;

std::pair<std::uint32_t, std::uint32_t> ExtensionModule::versions() const {
    std::uint32_t release = 0, api = 0;
    handle_->versions(&release, &api);
    return {release, api};
}

namespace {

// Runs one call with nlhs slots handed to invoke; the host's errors and
// message-identified or standard exceptions become a failed result.
template <class Invoke>
CallResult guardedCall(int nlhs, Invoke invoke) {
    CallResult result;
    // There is one slot even for nlhs 0, so the callee can set slot 0. The result of a successful
    // call then has one output, null if the callee left it alone.
    std::vector<zqArray_tag*> slots(static_cast<std::size_t>(nlhs > 0 ? nlhs : 1), nullptr);
    try {
        invoke(slots.data());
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
        // Each slot gets an owner before the result is looked at, so outputs set before a failure
        // are released here.
        matrix::unique_zqarray_ptr owned(slots[i]);
        if (!result.failed && static_cast<int>(i) < std::max(nlhs, 1)) result.outputs.push_back(std::move(owned));
    }
    return result;
}

using BuiltinPtr = void (*)(int, zqArray_tag**, int, const zqArray_tag**);
using OwningBuiltinPtr = void (*)(int, matrix::unique_zqarray_ptr*, int, const zqArray_tag**);

static_assert(sizeof(matrix::unique_zqarray_ptr) == sizeof(zqArray_tag*),
              "owning slots are handed over as plain slots");

// The exported name of a function ns1::...::name taking
// (int, zqArray_tag**, int, const zqArray_tag**), or with owning output
// slots (int, matrix::unique_zqarray_ptr*, int, const zqArray_tag**).
std::string hostSymbol(const std::string& qualified, bool owningSlots) {
    std::vector<std::string> parts;
    for (std::size_t at = 0;;) {
        std::size_t next = qualified.find("::", at);
        parts.push_back(qualified.substr(at, next == std::string::npos ? std::string::npos : next - at));
        if (next == std::string::npos) break;
        at = next + 2;
    }
    for (const auto& part : parts)
        if (part.empty()) throw std::runtime_error("bad function name " + qualified);
    // Substitution numbers: each enclosing namespace, then (owning slots)
    // the unique_ptr template, then zqArray_tag.
    auto ref = [](std::size_t candidate) {
        return candidate == 0 ? std::string("S_") : "S" + std::to_string(candidate - 1) + "_";
    };
    std::size_t namespaces = parts.size() - 1;
    // The plain form of addons::getFolderToInstall is
    // _ZN6addons18getFolderToInstallEiPP11zqArray_tagiPPKS0_, where addons is candidate 0 and
    // zqArray_tag candidate 1. In the owning form the unique_ptr template comes between them, so
    // the name ends in S1_.
    std::string out = "_Z";
    if (namespaces > 0) out += "N";
    for (const auto& part : parts) out += std::to_string(part.size()) + part;
    if (namespaces > 0) out += "E";
    if (owningSlots) {
        out += "iPSt10unique_ptrI11zqArray_tagN6matrix12ArrayDeleterEEiPPK" + ref(namespaces + 1);
    } else {
        out += "iPP11zqArray_tagiPPK" + ref(namespaces);
    }
    return out;
}

}  // namespace

CallResult ExtensionModule::call(int nlhs, const std::vector<const zqArray_tag*>& inputs) const {
    // The entry point takes a list it could write to, so it gets a copy and the caller's vector
    // stays unchanged. With no inputs it gets a null list.
    std::vector<const zqArray_tag*> in(inputs);
    return guardedCall(nlhs, [&](zqArray_tag** slots) {
        handle_->function(nlhs, slots, static_cast<int>(in.size()), in.empty() ? nullptr : in.data());
    });
}

// Construction sets exactly one of the two pointers, and call picks the calling form by which one
// it is.
struct BuiltinFunction::Handle {
    std::unique_ptr<LoadedLibrary> library;
    BuiltinPtr plain = nullptr;
    OwningBuiltinPtr owning = nullptr;
};

BuiltinFunction::BuiltinFunction(const std::string& path, const std::string& name)
    : handle_(std::make_unique<Handle>()) {
    handle_->library = loadLibrary(path);
    if (name.find("::") == std::string::npos) {
        handle_->plain = reinterpret_cast<BuiltinPtr>(handle_->library->symbol(name.c_str()));
        return;
    }
    // The plain form is tried first. hostSymbol throws std::runtime_error for an empty name part,
    // just as a failed lookup does, so a name like a:: ends in the same message as a missing
    // function.
    try {
        handle_->plain = reinterpret_cast<BuiltinPtr>(handle_->library->symbol(hostSymbol(name, false).c_str()));
    } catch (const std::runtime_error&) {
        try {
            handle_->owning =
                reinterpret_cast<OwningBuiltinPtr>(handle_->library->symbol(hostSymbol(name, true).c_str()));
        } catch (const std::runtime_error&) {
            throw std::runtime_error("no function " + name + " with the host's signature");
        }
    }
}

BuiltinFunction::~BuiltinFunction() = default;

CallResult BuiltinFunction::call(int nlhs, const std::vector<const zqArray_tag*>& inputs) const {
    std::vector<const zqArray_tag*> in(inputs);
    const zqArray_tag** data = in.empty() ? nullptr : in.data();
    int nrhs = static_cast<int>(in.size());
    return guardedCall(nlhs, [&](zqArray_tag** slots) {
        if (handle_->plain != nullptr) {
            handle_->plain(nlhs, slots, nrhs, data);
            return;
        }
        // The function owns what it puts in a slot until it returns; the
        // slots then go back to plain pointers.
        std::size_t n = static_cast<std::size_t>(nlhs > 0 ? nlhs : 1);
        std::vector<matrix::unique_zqarray_ptr> owned(n);
        try {
            handle_->owning(nlhs, owned.data(), nrhs, data);
        } catch (...) {
            // Whatever was set before the throw goes back to the slots, so guardedCall releases it
            // as it does for plain functions; the rethrow lets it sort the error.
            for (std::size_t i = 0; i < n; ++i) slots[i] = owned[i].release();
            throw;
        }
        for (std::size_t i = 0; i < n; ++i) slots[i] = owned[i].release();
    });
}

}  // namespace extension_host
