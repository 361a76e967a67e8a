#pragma once
// The subset of LDAP filters (RFC 4515) that service queries use: equality
// "(k=v)", presence "(k=*)", "(&...)", "(|...)", "(!...)", and the empty
// filter, which matches everything. Values compare with the property's text
// form; keys compare without regard to case, as service properties do.
//
//     cppmicroservices::LDAPFilter f("(&(user-eventmgr=true)(service.id=*))");
//     f.Match(properties);

#include <memory>
#include <string>
#include <type_traits>

#include "cppmicroservices/ServiceProperties.h"

namespace cppmicroservices {

class LDAPFilter {
public:
    // The empty filter.
    LDAPFilter();
    // Throws std::invalid_argument naming the offset for a text outside the
    // subset (unbalanced parentheses, a missing "=", trailing text).
    explicit LDAPFilter(const std::string& filter);
    ~LDAPFilter();
    LDAPFilter(const LDAPFilter&);
    LDAPFilter& operator=(const LDAPFilter&);

    bool Match(const ServiceProperties& properties) const;
    // Also for an AnyMap (a configuration record's properties); a template so
    // that a braced list still means ServiceProperties.
    template <class M, std::enable_if_t<std::is_same_v<M, AnyMap>, int> = 0>
    bool Match(const M& properties) const {
        return MatchMap(properties);
    }
    bool MatchMap(const AnyMap& properties) const;
    // The text the filter was made from (empty for the empty filter).
    const std::string& ToString() const { return text_; }

    struct Node;

private:
    std::string text_;
    std::shared_ptr<const Node> root_;
};

}  // namespace cppmicroservices
