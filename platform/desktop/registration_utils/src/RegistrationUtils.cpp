/*
 * Turns a reference found in a metadata file into a native path by working on the text alone.
 */
#include "regfwk/utils/RegistrationUtils.h"

#include "fl/i18n/utf.h"

namespace regfwk::utils {

fl::filesystem::upath getAbsolutePathForReferencedMetadata(const fl::filesystem::upath& metadataFile,
                                                           const std::string& reference) {
    if (reference.empty()) return {};
    const fl::ustring ref = fl::i18n::utf8_to_ustring(reference);
    // A reference with a root ignores metadataFile altogether; it is only normalized.
    if (fl::filesystem::detail::get_root_path_length(ref) > 0)
        return fl::filesystem::upath(fl::filesystem::detail::make_native_form(ref, false));
    // parent_path drops the file name, so the reference is appended to the folder and not to the
    // metadata file itself.
    fl::filesystem::upath resolved = metadataFile.parent_path();
    resolved /= ref;
    return fl::filesystem::upath(fl::filesystem::detail::make_native_form(resolved.string(), false));
}

}  // namespace regfwk::utils
