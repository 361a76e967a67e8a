/*
 * Starts the runner as a separate process, feeds it a JSON description and compares its output and
 * exit code with fixed text. An error raised by the module belongs to a normal run, while a
 * description that cannot become inputs makes the runner itself fail.
 */
#include <gtest/gtest.h>

#include "vy/testing/Process.h"

namespace {

vy::testing::ProcessResult runner(const std::string& description) {
    vy::testing::ProcessOptions options;
    options.input = description;
    return vy::testing::runProcess({RUNNER, MD5_MODULE, "-"}, options);
}

// The module as a host meets it, through the runner's command line.
TEST(Md5ThroughRunner, PrintsVersionsAndTheDigestOrTheError) {
    struct Case {
        const char* description;
        const char* out;
    };
    // The digest bytes 90 01 50 98, low byte first, make 0x98500190 = 2555380112. The uint8 case
    // holds the same three bytes as the text, hence the same words.
    const Case cases[] = {
        // "abc": 900150983cd24fb0d6963f7d28e17f72 as four little-endian words.
        {R"({"inputs": [{"class": "char", "text": "abc"}]})",
         "versions 1573376 134217728\noutput 1: double[1x4]{2555380112,2958021180,2101319382,1920983336}\n"},
        {R"({"inputs": [{"class": "uint8", "data": [97, 98, 99]}]})",
         "versions 1573376 134217728\noutput 1: double[1x4]{2555380112,2958021180,2101319382,1920983336}\n"},
        {R"({"inputs": [{"class": "cell", "cells": [{"class": "sparse", "dims": [2, 2]}]}]})",
         "versions 1573376 134217728\nerror [Quiverant:ChecksumError] MD5 can not handle sparse arrays.\n"},
        {R"({"nlhs": 2})",
         "versions 1573376 134217728\nerror [Quiverant:ChecksumError] Number of outputs should less than or equal to "
         "1.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        vy::testing::ProcessResult r = runner(c.description);
        ASSERT_TRUE(r.exited) << r.err;
        // A module error also exits with 0; its text is in r.out.
        EXPECT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.out, c.out);
    }
}

TEST(Md5ThroughRunner, AMalformedDescriptionIsTheRunnersError) {
    // 300 exceeds the uint8 maximum of 255, and not even the versions line is printed.
    vy::testing::ProcessResult r = runner(R"({"inputs": [{"class": "uint8", "data": [300]}]})");
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "extension_host_run: bad description: a value does not fit its class\n");
}

}  // namespace
