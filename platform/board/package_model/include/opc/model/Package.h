#pragma once
// A package over a physical container: the parts by name, each name once.

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "opc/model/PhysicalPackage.h"

namespace opc::model {

class Package {
public:
    // Keeps a reference: the physical package must outlive this object.
    explicit Package(PhysicalPackage& physical) : physical_(physical) {}

    // Mode 0 opens for reading (the only mode). Throws std::runtime_error when
    // the container cannot be opened, when a part name is empty, holds a line
    // feed or a NUL, or when two parts share a name (an unpacker could then
    // take either one), and std::invalid_argument for another mode.
    void open(int mode);
    bool isOpen() const { return open_; }

    // Part names in byte order.
    std::vector<std::string> partNames() const;
    bool hasPart(const std::string& name) const { return index_.count(name) != 0; }
    // Streams one part; throws std::out_of_range for an unknown name and as
    // PhysicalPackage::readPart does.
    void readPart(const std::string& name, const PhysicalPackage::Sink& sink) const;

private:
    PhysicalPackage& physical_;
    std::map<std::string, std::size_t> index_;
    bool open_ = false;
};

}  // namespace opc::model
