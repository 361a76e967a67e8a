#pragma once
// The messages a logging library printed on its console path: each is the
// line "DLT is not ready so printing it on console" followed by a line of
// the local time (ctime's 24-character form), ':' and the message text.
//
//   auto r = vy::testing::runInChild([] { ...; return 0; });
//   EXPECT_EQ(vy::testing::consoleMessages(r.out), std::vector<std::string>{"a421"});

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vy::testing {

inline const std::string kDltNotReadyLine = "DLT is not ready so printing it on console";

// The time text and colon a console message starts with.
inline const std::regex& consoleTimeText() {
    static const std::regex text(
        R"(^(Sun|Mon|Tue|Wed|Thu|Fri|Sat) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123]\d \d\d:\d\d:\d\d \d{4}:)");
    return text;
}

inline std::vector<std::string> outputLines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The message texts after their time text; lines of a refused context
// registration are skipped, anything else out of place fails the test.
inline std::vector<std::string> consoleMessages(const std::string& out) {
    std::vector<std::string> messages;
    const auto lines = outputLines(out);
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].rfind("logging: unable to register context", 0) == 0) continue;
        EXPECT_EQ(lines[i], kDltNotReadyLine) << "line " << i << " of\n" << out;
        if (++i >= lines.size()) break;
        std::smatch m;
        if (std::regex_search(lines[i], m, consoleTimeText())) {
            messages.push_back(lines[i].substr(static_cast<std::size_t>(m.length(0))));
        } else {
            ADD_FAILURE() << "no time text in: " << lines[i];
            messages.push_back(lines[i]);
        }
    }
    return messages;
}

}  // namespace vy::testing
