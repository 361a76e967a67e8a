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
// after connection failures and 5xx answers, within 120 s in all and 30 s
// per attempt. Both calls block until the transfer ends.

#include <string>

#include "fl/filesystem/path.h"

namespace addons::registry {

class Downloader {
public:
    static void downloadFromURL(const std::string& url, const fl::filesystem::upath& destination);
    // Downloads the file the metadata file's "downloadUrl" names into folder,
    // as "<name>.zip" after the file's "name", made safe for a file name.
    static void downloadFromMetadataFileAndSave(const std::string& metadataUrl, const fl::filesystem::upath& folder);
};

}  // namespace addons::registry
