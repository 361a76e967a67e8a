#include "JsonFile.h"

#include <rapidjson/istreamwrapper.h>

namespace vy::soa::manifest_utils::json {

void ParseStream(std::istream& in, rapidjson::Document& document) {
    rapidjson::IStreamWrapper stream(in);
    // The same strict grammar as the default parse, but without recursion:
    // a deeply nested file must not overflow the stack. The pool allocator
    // frees the tree without recursing either.
    document.ParseStream<rapidjson::kParseIterativeFlag>(stream);
}

const rapidjson::Value* Member(const rapidjson::Value& value, const char* key) {
    if (!value.IsObject()) return nullptr;
    // FindMember walks the members in file order: the first one wins.
    auto it = value.FindMember(key);
    return it == value.MemberEnd() ? nullptr : &it->value;
}

const rapidjson::Value* ObjectMember(const rapidjson::Value& value, const char* key) {
    const rapidjson::Value* m = Member(value, key);
    return m && m->IsObject() ? m : nullptr;
}

const rapidjson::Value* ArrayMember(const rapidjson::Value& value, const char* key) {
    const rapidjson::Value* m = Member(value, key);
    return m && m->IsArray() ? m : nullptr;
}

std::string Text(const rapidjson::Value& value, const char* key, const std::string& fallback) {
    const rapidjson::Value* m = Member(value, key);
    if (!m || !m->IsString()) return fallback;
    return std::string(m->GetString());
}

std::uint64_t Count(const rapidjson::Value& value, const char* key, std::uint64_t fallback) {
    const rapidjson::Value* m = Member(value, key);
    if (!m || !m->IsUint64()) return fallback;
    return m->GetUint64();
}

bool FalseOnlyWhenFalse(const rapidjson::Value& value, const char* key) {
    const rapidjson::Value* m = Member(value, key);
    return !(m && m->IsFalse());
}

}  // namespace vy::soa::manifest_utils::json
