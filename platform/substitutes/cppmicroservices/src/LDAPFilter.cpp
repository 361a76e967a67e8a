/*
 * Parses LDAP-style filter text into a tree and tests property maps against it. The constructor
 * runs the parser once and keeps the tree as shared, constant data, so copies of a filter share
 * it; Match and MatchMap then walk it recursively. Blank text yields no tree and matches
 * everything, while malformed text throws std::invalid_argument at construction. Keys are compared
 * without regard to case, values exactly.
 */
#include "cppmicroservices/LDAPFilter.h"

#include <cctype>
#include <stdexcept>
#include <vector>

namespace cppmicroservices {

// And, Or and Not use only the children, and Not has exactly one; Equal and Present use the key,
// which is stored in lower case.
struct LDAPFilter::Node {
    enum class Kind { And, Or, Not, Equal, Present } kind;
    std::string key;
    std::string value;
    std::vector<Node> children;
};

namespace {

using Node = LDAPFilter::Node;

// Filters nest; the depth is bounded so outside text cannot exhaust the stack.
constexpr int kMaxDepth = 64;

std::string lower(std::string s) {
    // The cast matters because std::tolower is undefined for negative values, which a plain char
    // can hold.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// A recursive descent parser in which pos_ is the offset of the next unread character. It keeps a
// reference to the text, so the string must outlive it.
class Parser {
public:
    explicit Parser(const std::string& text) : text_(text) {}

    Node parseAll() {
        skipBlanks();
        Node node = parseNode(0);
        skipBlanks();
        // One filter is one node: "(a=1)(b=2)" fails here at offset 5.
        if (pos_ != text_.size()) fail("trailing text");
        return node;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        throw std::invalid_argument("LDAP filter \"" + text_ + "\": " + what + " at offset " + std::to_string(pos_));
    }
    void skipBlanks() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t')) ++pos_;
    }
    void expect(char c) {
        if (pos_ >= text_.size() || text_[pos_] != c) fail(std::string("expected '") + c + "'");
        ++pos_;
    }

    // Expects pos_ at an opening bracket and leaves it just past the matching closing one. The
    // outermost node has depth 0, so depth 64 is still accepted and 65 fails.
    Node parseNode(int depth) {
        if (depth > kMaxDepth) fail("nested too deeply");
        expect('(');
        skipBlanks();
        if (pos_ >= text_.size()) fail("unexpected end");
        Node node;
        char c = text_[pos_];
        if (c == '&' || c == '|') {
            ++pos_;
            node.kind = c == '&' ? Node::Kind::And : Node::Kind::Or;
            skipBlanks();
            while (pos_ < text_.size() && text_[pos_] == '(') {
                node.children.push_back(parseNode(depth + 1));
                skipBlanks();
            }
            if (node.children.empty()) fail("operator without operands");
        } else if (c == '!') {
            ++pos_;
            node.kind = Node::Kind::Not;
            skipBlanks();
            node.children.push_back(parseNode(depth + 1));
            skipBlanks();
        } else {
            parseItem(node);
        }
        expect(')');
        return node;
    }

    // There is no escape syntax: the value ends at the next closing bracket. "(Name = x)" gives
    // the key "name" and the value " x", as only the key is trimmed. pos_ stops on the bracket,
    // which parseNode then consumes.
    void parseItem(Node& node) {
        auto close = text_.find(')', pos_);
        auto eq = text_.find('=', pos_);
        // An equals sign beyond the bracket belongs to a later item, as in "(a)(b=1)", and does
        // not count for this one.
        if (eq == std::string::npos || close == std::string::npos || eq > close) fail("expected '='");
        node.key = lower(trim(text_.substr(pos_, eq - pos_)));
        if (node.key.empty()) fail("empty key");
        std::string value = text_.substr(eq + 1, close - eq - 1);
        if (value.find('(') != std::string::npos) fail("'(' in a value");
        // Only a lone star tests for presence; in "(a=b*)" the star is an ordinary character.
        node.kind = value == "*" ? Node::Kind::Present : Node::Kind::Equal;
        node.value = value;
        pos_ = close;
    }

    const std::string& text_;
    std::size_t pos_ = 0;
};

// Scans the whole map because its keys keep their own case. The key passed in must be in lower
// case already; of two keys that differ only in case, the first in map order wins.
template <class Map>
const Any* find(const Map& properties, const std::string& lowerKey) {
    for (const auto& [key, value] : properties)
        if (lower(key) == lowerKey) return &value;
    return nullptr;
}

// A list value (several interfaces under "objectclass") matches when one of
// its elements does.
bool equals(const Any& value, const std::string& wanted) {
    if (auto* list = any_cast<std::vector<Any>>(&value)) {
        for (const auto& element : *list)
            if (!element.Empty() && element.ToStringNoExcept() == wanted) return true;
        return false;
    }
    return value.ToStringNoExcept() == wanted;
}

// And and Or stop at the first child that decides the result. A missing or empty property makes
// Equal and Present false, so "(!(a=1))" is true when there is no "a".
template <class Map>
bool match(const Node& node, const Map& properties) {
    switch (node.kind) {
    case Node::Kind::And:
        for (const auto& child : node.children)
            if (!match(child, properties)) return false;
        return true;
    case Node::Kind::Or:
        for (const auto& child : node.children)
            if (match(child, properties)) return true;
        return false;
    case Node::Kind::Not: return !match(node.children.front(), properties);
    case Node::Kind::Present: {
        const Any* value = find(properties, node.key);
        return value && !value->Empty();
    }
    case Node::Kind::Equal: {
        const Any* value = find(properties, node.key);
        return value && !value->Empty() && equals(*value, node.value);
    }
    }
    return false;
}

}  // namespace

LDAPFilter::LDAPFilter() = default;
LDAPFilter::~LDAPFilter() = default;
LDAPFilter::LDAPFilter(const LDAPFilter&) = default;
LDAPFilter& LDAPFilter::operator=(const LDAPFilter&) = default;

LDAPFilter::LDAPFilter(const std::string& filter) : text_(filter) {
    if (trim(filter).empty()) return;
    root_ = std::make_shared<const Node>(Parser(filter).parseAll());
}

bool LDAPFilter::Match(const ServiceProperties& properties) const { return !root_ || match(*root_, properties); }

bool LDAPFilter::MatchMap(const AnyMap& properties) const { return !root_ || match(*root_, properties); }

}  // namespace cppmicroservices
