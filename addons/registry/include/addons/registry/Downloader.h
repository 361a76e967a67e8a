#pragma once
// Downloads add-on files over HTTP(S) into local files.
//
//   addons::registry::Downloader::downloadFromURL("https://host/a1b2.zip", folder / u"a1b2.zip");
//   addons::registry::Downloader::downloadFromMetadataFileAndSave(metadataUrl, folder);
//
// Neither call throws or reports to the caller; every outcome goes to the
// channel "addons::registry::Downloader": a failure as "Exception caught: "
// (level 16), an answer other than 200 as "Download failed: <code> : <body>"
// (level 512). The body goes to a temporary file beside the destination,
// which replaces the destination only once the answer was 200 and the body
// as long as its Content-Length said; otherwise the temporary file is
// removed and an existing destination is left as it was. Only http and
// https addresses are fetched. A request is retried at most five times
// after connection failures and 5xx answers, retries starting within 120 s
// of the first attempt. The limits (DownloadLimits) bound every transfer: a
// body past the maximum size is cut (one announced past it is refused before
// its body) and not retried; a body slower than the floor rate, or a
// download, retries included, that outlasts the time-out, fails. Both calls
// block until the transfer ends.

#include <chrono>
#include <cstdint>
#include <string>

#include "fl/filesystem/path.h"

namespace addons::registry {

// The bounds of add-on downloads, one setting for the process.
struct DownloadLimits {
    std::uint64_t maxBytes = std::uint64_t(8) << 30;  // 8 GiB
    // Floor rate: slower than this for lowSpeedTime gives the attempt up.
    long lowSpeedBytesPerSecond = 1024;
    std::chrono::seconds lowSpeedTime{30};
    // The whole download, every attempt included.
    std::chrono::seconds timeout{std::chrono::hours(4)};
};

class Downloader {
public:
    // Takes effect for downloads that start afterwards; safe from any thread.
    static void setLimits(const DownloadLimits& limits);
    static DownloadLimits getLimits();

    static void downloadFromURL(const std::string& url, const fl::filesystem::upath& destination);
    // Downloads the file the metadata file's "downloadUrl" names into folder,
    // as "<name>.zip" after the file's "name", made safe for a file name.
    static void downloadFromMetadataFileAndSave(const std::string& metadataUrl, const fl::filesystem::upath& folder);
};

}  // namespace addons::registry
