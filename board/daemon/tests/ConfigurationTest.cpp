/*
 * Checks that reading a file keeps its exact bytes, and that a missing file gives empty text and
 * one line on standard error.
 */
#include "Configuration.h"

#include <gtest/gtest.h>

#include "vy/testing/TempDir.h"

using namespace vy::daemon;

TEST(ReadFileText, ReturnsTheWholeFileByteForByte) {
    vy::testing::TempDir dir;
    const char raw[] = "line\r\n\0after nul\xff";
    // The explicit length keeps the text after the embedded nul; subtracting one drops the
    // literal's own terminator.
    const std::string content(raw, sizeof raw - 1);
    vy::testing::writeFile(dir / "data.bin", content);
    EXPECT_EQ(ReadFileText(dir / "data.bin"), content);
    vy::testing::writeFile(dir / "empty", "");
    EXPECT_EQ(ReadFileText(dir / "empty"), "");
}

TEST(ReadFileText, MissingFileGivesEmptyTextAndOneErrorLine) {
    vy::testing::TempDir dir;
    std::string path = dir / "missing.json";
    ::testing::internal::CaptureStderr();
    std::string text = ReadFileText(path);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Error in reading file : " + path + " error: No such file or directory\n");
    EXPECT_EQ(text, "");
}
