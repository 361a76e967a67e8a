#pragma once
// A service's methods served on a transport.
//
//   ServiceFunctionTable table;
//   table.addMethod("echo", [](MessageView request) { return request.toMessage(); });
//   ExportedService exported(transport, instance, std::move(table));
//   exported.getMethods().at("echo");            // its Address
//   exported.addAliasForMethod("echo", getWellKnowAddressFor(WellKnownName::Directory));
//
// Method number i of the table (from 1, in adding order) answers at
// transport.makeAddress(instance, i). An exception leaving a handler reaches
// the caller as an error reply with its text. The destructor stops serving
// every address and alias and returns only once no handler call runs any
// more, so a handler never outlives what it uses (it must not run inside a
// handler of the same service).

#include <boost/uuid/uuid.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "agent/core/transport/Transport.h"

namespace agent::core::serviceutils {

class ServiceFunctionTable {
public:
    using Method = std::function<transport::Message(transport::MessageView)>;

    // Throws std::invalid_argument "Method already in table: <name>".
    void addMethod(const std::string& name, Method method);
    const std::vector<std::pair<std::string, Method>>& methods() const { return methods_; }

private:
    std::vector<std::pair<std::string, Method>> methods_;
};

class ExportedService {
public:
    ExportedService(transport::Transport& transport, const boost::uuids::uuid& instance, ServiceFunctionTable table);
    ~ExportedService();
    ExportedService(const ExportedService&) = delete;
    ExportedService& operator=(const ExportedService&) = delete;

    std::unordered_map<std::string, transport::Address> getMethods() const;
    // Serves method at alias as well; std::out_of_range "Unknown method: <name>"
    // for a method not in the table, the transport's error for a taken address.
    void addAliasForMethod(const std::string& method, const transport::Address& alias);

private:
    transport::Transport& transport_;
    std::unordered_map<std::string, transport::Address> methods_;
    std::unordered_map<std::string, ServiceFunctionTable::Method> handlers_;
    std::vector<transport::Address> served_;
};

}  // namespace agent::core::serviceutils
