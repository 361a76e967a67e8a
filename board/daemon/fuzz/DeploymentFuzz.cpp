// Server answers: a poll answer's link and a deployment document.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "OTAClient.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    (void)vy::daemon::GetJsonValue(text, "/_links/deploymentBase/href");
    try {
        for (const auto& chunk : vy::daemon::ParseDeployment(text))
            for (const auto& artifact : chunk.artifacts)
                (void)vy::daemon::FeedbackText("1", "t", "success", artifact.fileName + artifact.downloadUrl);
    } catch (const std::exception&) {
        // Unusable documents are reported by the caller.
    }
    return 0;
}
