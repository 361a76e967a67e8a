#pragma once
// A zip file as the physical container of a package.
//
//     opc::zippackage::ZipPhysicalPackage zip(u"/opt/compressed/app.tvpkg", false);
//     opc::model::Package package(zip);
//     package.open(0);   // throws for a file that is not a whole zip

#include <memory>

#include "fl/ustring.h"
#include "opc/model/PhysicalPackage.h"

namespace opc::zippackage {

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
    // one that is not a zip, a truncated one or one with inconsistent headers.
    void open() override;
    std::vector<std::string> partNames() const override;
    // Inflates (or copies) one member, checking its size and CRC-32.
    void readPart(std::size_t index, const Sink& sink) const override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace opc::zippackage
