#pragma once
// A zip file as the physical container of a package.
//
//     opc::zippackage::ZipPhysicalPackage zip(u"/opt/compressed/app.tvpkg", false);
//     opc::model::Package package(zip);
//     package.open(0);   // throws for a file that is not a whole zip

#include <cstdint>
#include <memory>

#include "fl/ustring.h"
#include "opc/model/PhysicalPackage.h"

namespace opc::zippackage {

// What open() lets through, read from the central directory before any
// member is inflated: the members together inflate to at most
// kMaxUnpackedSize bytes, and a member of more than kRatioFloor bytes to at
// most kMaxRatio times its compressed size.
constexpr std::uint64_t kMaxUnpackedSize = 512ull << 20;
constexpr std::uint64_t kMaxRatio = 256;
constexpr std::uint64_t kRatioFloor = 1ull << 20;

class ZipPhysicalPackage : public opc::model::PhysicalPackage {
public:
    // Nothing is read before open(). Only reading is supported: writable true
    // makes open() throw.
    ZipPhysicalPackage(const fl::ustring& path, bool writable);
    ~ZipPhysicalPackage() override;
    ZipPhysicalPackage(const ZipPhysicalPackage&) = delete;
    ZipPhysicalPackage& operator=(const ZipPhysicalPackage&) = delete;

    // Reads the central directory, checked against the local headers. Throws
    // std::runtime_error naming the path and the reason for a missing file,
    // one that is not a zip, a truncated one or one with inconsistent headers;
    // for a member whose attributes make it a symbolic link, a device, a pipe
    // or a socket (a signature covers names and bytes, not what unpacks them
    // into); and for sizes past the bounds above.
    void open() override;
    std::vector<std::string> partNames() const override;
    // Inflates (or copies) one member, checking its size and CRC-32; a member
    // never yields more than the size its headers give.
    void readPart(std::size_t index, const Sink& sink) const override;
    // Whether the member is kept uncompressed (false also for a bad index).
    bool isStored(std::size_t index) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace opc::zippackage
