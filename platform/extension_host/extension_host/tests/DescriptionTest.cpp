/*
 * Feeds JSON call descriptions to the parser and checks the inputs and output count it produces.
 * Accepted descriptions are compared through their canonical text, so one string covers class,
 * dimensions and contents together. Refused ones must end in the parser's own error type, whether
 * the fault lies in the JSON, a value's range, the element count or the nesting depth.
 */
#include <gtest/gtest.h>

#include "extension_host/Description.h"
#include "extension_host/ExtensionModule.h"

namespace {

using extension_host::parseDescription;

// Joins the canonical text of the inputs with single spaces. A description without inputs gives an
// empty string.
std::string inputsText(const std::string& json) {
    extension_host::CallDescription call = parseDescription(json);
    std::string out;
    for (const auto& in : call.inputs) out += (out.empty() ? "" : " ") + extension_host::toText(in.get());
    return out;
}

TEST(CallDescription, BuildsEveryKindOfInput) {
    const std::pair<const char*, const char*> cases[] = {
        {R"({"inputs": [{"class": "double", "dims": [1, 2], "data": [1, 2.5], "imag": [0, -1]}]})",
         "double[1x2]{1+0i,2.5+-1i}"},
        {R"({"inputs": [{"class": "int16", "data": [-5, 300]}]})", "int16[1x2]{-5,300}"},
        {R"({"inputs": [{"class": "uint64", "data": [18446744073709551615]}]})", "uint64[1x1]{18446744073709551615}"},
        {R"({"inputs": [{"class": "logical", "dims": [2, 1], "data": [true, 0]}]})", "logical[2x1]{1,0}"},
        {R"({"inputs": [{"class": "char", "text": "a\u00e9\ud83d\ude00"}]})", "'a\\u00E9\\uD83D\\uDE00'"},
        {R"({"inputs": [{"class": "char", "text": "a\u0000b"}]})", "'a\\u0000b'"},
        {R"({"inputs": [{"class": "char", "dims": [2, 1], "data": [97, 98]}]})", "char[2x1]{97,98}"},
        {R"({"inputs": [{"class": "cell", "dims": [1, 2], "cells": [null, {"class": "uint8", "data": [1]}]}]})",
         "cell[1x2]{<unset>,uint8[1x1]{1}}"},
        {R"({"inputs": [{"class": "struct", "fields": ["a", "b"], "values": [null, {"class": "char", "text": ""}]}]})",
         "struct[1x1](a,b){<unset>,''}"},
        {R"({"inputs": [{"class": "struct", "dims": [0, 1], "fields": []}]})", "struct[0x1](){}"},
        {R"({"inputs": [{"class": "string", "dims": [1, 2], "strings": ["s", null]}]})",
         "string[1x2]{\"s\",<missing>}"},
        {R"({"inputs": [{"class": "sparse", "dims": [2, 3]}, null]})", "sparse double[2x3]{} <null>"},
        {R"({})", ""},
    };
    for (const auto& [json, text] : cases) {
        SCOPED_TRACE(json);
        EXPECT_EQ(inputsText(json), text);
    }
    // An explicit 0 must survive, since a missing nlhs means 1.
    EXPECT_EQ(parseDescription(R"({"nlhs": 0})").nlhs, 0);
    EXPECT_EQ(parseDescription("{}").nlhs, 1);
}

TEST(CallDescription, MalformedDescriptionsAreRefusedClearly) {
    // Some cases sit just past a limit, such as 128 for int8. The three dimensions of 4294967296
    // multiply to 2^96, which wraps to 0 in 64 bits and would then match the empty data list, so
    // the product needs an overflow check. The 65536 by 65536 struct asks for 4294967296 elements
    // in a few bytes of text.
    const char* cases[] = {
        "",
        "[1]",
        "{\"nlhs\": -1}",
        "{\"nlhs\": 1.5}",
        "{\"inputs\": 3}",
        "{\"inputs\": [3]}",
        "{\"inputs\": [{\"dims\": [1, 1]}]}",
        "{\"inputs\": [{\"class\": \"quaternion\", \"data\": []}]}",
        "{\"inputs\": [{\"class\": \"double\"}]}",
        "{\"inputs\": [{\"class\": \"double\", \"dims\": [2, 2], \"data\": [1]}]}",
        "{\"inputs\": [{\"class\": \"double\", \"dims\": [], \"data\": []}]}",
        "{\"inputs\": [{\"class\": \"double\", \"dims\": [-1], \"data\": []}]}",
        "{\"inputs\": [{\"class\": \"double\", \"dims\": [4294967296, 4294967296, 4294967296], \"data\": []}]}",
        "{\"inputs\": [{\"class\": \"double\", \"data\": [\"x\"]}]}",
        "{\"inputs\": [{\"class\": \"double\", \"data\": [1], \"imag\": [1, 2]}]}",
        "{\"inputs\": [{\"class\": \"int8\", \"data\": [128]}]}",
        "{\"inputs\": [{\"class\": \"uint8\", \"data\": [-1]}]}",
        "{\"inputs\": [{\"class\": \"int32\", \"data\": [1.5]}]}",
        "{\"inputs\": [{\"class\": \"logical\", \"data\": [2]}]}",
        "{\"inputs\": [{\"class\": \"char\", \"text\": 5}]}",
        "{\"inputs\": [{\"class\": \"cell\", \"dims\": [1, 2], \"cells\": [null]}]}",
        "{\"inputs\": [{\"class\": \"struct\", \"fields\": [\"a\", \"a\"]}]}",
        "{\"inputs\": [{\"class\": \"struct\", \"fields\": [\"\"]}]}",
        "{\"inputs\": [{\"class\": \"struct\", \"fields\": [\"a\"], \"values\": [null, null]}]}",
        "{\"inputs\": [{\"class\": \"struct\", \"dims\": [65536, 65536], \"fields\": [\"a\"]}]}",
        "{\"inputs\": [{\"class\": \"string\", \"strings\": [1]}]}",
        "{\"inputs\": [{\"class\": \"sparse\", \"dims\": [1, 1, 2]}]}",
    };
    for (const char* json : cases) {
        SCOPED_TRACE(json);
        // The exact type matters: the runner prints "bad description" for DescriptionError and a
        // plain message for other exceptions.
        EXPECT_THROW(parseDescription(json), extension_host::DescriptionError);
    }
}

TEST(CallDescription, NestingIsBounded) {
    // Builds 100 cells, one inside the other, around a null. Every bracket is closed again, so the
    // JSON is well formed and the depth is what is left to refuse.
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += R"({"class": "cell", "cells": [)";
    deep += "null";
    for (int i = 0; i < 100; ++i) deep += "]}";
    EXPECT_THROW(parseDescription("{\"inputs\": [" + deep + "]}"), extension_host::DescriptionError);
}

}  // namespace
