/*
 * Indexes a container's parts by name in open(), after which readPart() turns a name into the
 * position that the physical package reads by.
 */
#include "opc/model/Package.h"

#include <stdexcept>

namespace opc::model {

void Package::open(int mode) {
    if (mode != 0) throw std::invalid_argument("unsupported package open mode " + std::to_string(mode));
    physical_.open();
    // Filled aside and moved in only once all names have passed, so a refused container leaves
    // index_ and open_ as they were.
    std::map<std::string, std::size_t> index;
    const std::vector<std::string> names = physical_.partNames();
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        if (name.empty()) throw std::runtime_error("package part without a name");
        if (name.find('\n') != std::string::npos || name.find('\0') != std::string::npos)
            throw std::runtime_error("package part name with a line feed or NUL");
        // emplace does not replace an existing entry: for the names a, b, a it reports false at
        // the third, and open() throws.
        if (!index.emplace(name, i).second) throw std::runtime_error("package part name twice: " + name);
    }
    index_ = std::move(index);
    open_ = true;
}

std::vector<std::string> Package::partNames() const {
    std::vector<std::string> names;
    names.reserve(index_.size());
    for (const auto& [name, i] : index_) names.push_back(name);
    return names;
}

void Package::readPart(const std::string& name, const PhysicalPackage::Sink& sink) const {
    auto it = index_.find(name);
    if (it == index_.end()) throw std::out_of_range("no package part " + name);
    physical_.readPart(it->second, sink);
}

}  // namespace opc::model
