#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "editor/core/elog/log.h"
#include "testkit.h"

namespace brenvik {
namespace {

using testkit::read_file;
using testkit::Temp_Dir;

// Splits "2026-12-14T17:21:43.123Z LEVEL [pid] tag: message" into its parts;
// false when the shape is wrong.
struct Parsed_Line {
    std::string level, tag, message;
};
bool parse_line(const std::string& line, Parsed_Line* out) {
    const char* shape = "dddd-dd-ddTdd:dd:dd.dddZ ";
    size_t n = std::strlen(shape);
    if (line.size() < n + 8) return false;
    for (size_t i = 0; i < n; ++i) {
        if (shape[i] == 'd' ? !std::isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
    }
    out->level = line.substr(n, 5);
    if (line[n + 5] != ' ' || line[n + 6] != '[') return false;
    size_t close = line.find("] ", n + 7);
    if (close == std::string::npos) return false;
    for (size_t i = n + 7; i < close; ++i)
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) return false;
    size_t colon = line.find(": ", close + 2);
    if (colon == std::string::npos) return false;
    out->tag = line.substr(close + 2, colon - close - 2);
    out->message = line.substr(colon + 2);
    return true;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> out;
    size_t start = 0;
    while (start < text.size()) {
        size_t nl = text.find('\n', start);
        if (nl == std::string::npos) nl = text.size();
        out.push_back(text.substr(start, nl - start));
        start = nl + 1;
    }
    return out;
}

class Log : public ::testing::Test {
protected:
    void SetUp() override { unsetenv("EDITOR_LOG"); }
    void TearDown() override {
        elog::shutdown();
        unsetenv("EDITOR_LOG");
    }
    Temp_Dir dir{"brenvik-log"};
    std::string path = dir.join("brenvik.log");
};

TEST_F(Log, LineFormat) {
    elog::init(path);
    logf(Log_Level::Warn, "app", "brenvik %s on %v %v", "0.9.1", "Linux", "amd64");
    auto lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), 2u);
    Parsed_Line m;
    ASSERT_TRUE(parse_line(lines[0], &m)) << lines[0];
    EXPECT_EQ(m.level, "INFO ");
    EXPECT_EQ(m.tag, "core/log");
    EXPECT_EQ(m.message, "logger initialised");
    ASSERT_TRUE(parse_line(lines[1], &m)) << lines[1];
    EXPECT_EQ(m.level, "WARN ");
    EXPECT_EQ(m.tag, "app");
    EXPECT_EQ(m.message, "brenvik 0.9.1 on Linux amd64");
}

TEST_F(Log, LevelFromEnvironment) {
    struct Case {
        const char* env;
        bool info_written, warn_written, start_line;
    };
    const Case cases[] = {
        {"WARNING", false, true, false},
        {"bogus", true, true, true},
        {"error", false, false, false},
        {"debug", true, true, true},
    };
    for (const Case& c : cases) {
        Temp_Dir d{"brenvik-log"};
        std::string p = d.join("x.log");
        setenv("EDITOR_LOG", c.env, 1);
        elog::init(p);
        logf(Log_Level::Info, "t", "info line");
        logf(Log_Level::Warn, "t", "warn line");
        elog::shutdown();
        std::string text = read_file(p);
        EXPECT_EQ(text.find("info line") != std::string::npos, c.info_written) << c.env;
        EXPECT_EQ(text.find("warn line") != std::string::npos, c.warn_written) << c.env;
        EXPECT_EQ(text.find("logger initialised") != std::string::npos, c.start_line) << c.env;
    }
}

TEST_F(Log, LongMessagesWithBreaksAndNulStayOneLine) {
    elog::init(path);
    std::string msg(5000, 'x');
    msg[10] = '\r';
    msg[11] = '\n';
    msg[20] = '\0';
    log_write(Log_Level::Info, "t", msg);
    log_write(Log_Level::Info, "t", "a\r\nb");
    auto text = read_file(path);
    auto lines = lines_of(text);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].size() + 1, 1280u);
    EXPECT_EQ(lines[1].find('\0'), std::string::npos);
    EXPECT_NE(lines[2].find(": a  b"), std::string::npos);
}

// Messages quote outside text (a tool's output, a file name): control
// characters and broken UTF-8 show as U+FFFD, and megabytes of NUL bytes
// make one line of blanks like any other message.
TEST_F(Log, ControlAndBrokenBytesShowAsReplacementCharacters) {
    elog::init(path);
    const std::string R = "\xEF\xBF\xBD";
    const std::pair<std::string, std::string> cases[] = {
        {"tab\there", "tab here"},
        {"esc\x1b[31mred", "esc" + R + "[31mred"},
        {"bad\xFF byte", "bad" + R + " byte"},
        {"c1\xC2\x9B.", "c1" + R + "."},
        {"fine é ✓", "fine é ✓"},
    };
    for (const auto& [message, shown] : cases) log_write(Log_Level::Info, "t", message);
    log_write(Log_Level::Info, "t", std::string(10 * 1048576, '\0'));
    auto lines = lines_of(read_file(path));
    ASSERT_EQ(lines.size(), std::size(cases) + 2);
    for (usize i = 0; i < std::size(cases); ++i)
        EXPECT_TRUE(lines[i + 1].ends_with(" t: " + cases[i].second)) << lines[i + 1];
    const std::string& nul = lines.back();
    EXPECT_EQ(nul.size() + 1, kLogLineMax + 1);
    EXPECT_EQ(nul.find('\0'), std::string::npos);
}

// Writes all of `text` to descriptor 2, as a library does.
void write_stderr(std::string_view text) {
    for (size_t done = 0; done < text.size();) {
        ssize_t n = ::write(2, text.data() + done, text.size() - done);
        ASSERT_GT(n, 0);
        done += size_t(n);
    }
}

// The log's lines, the oldest copy first.
std::vector<std::string> all_lines(const std::string& path) {
    std::vector<std::string> out;
    for (const std::string& p : {path + ".3", path + ".2", path + ".1", path})
        if (testkit::file_exists(p))
            for (std::string& l : lines_of(read_file(p))) out.push_back(std::move(l));
    return out;
}

TEST_F(Log, StandardErrorArrivesAsLogLines) {
    elog::init(path);
    EXPECT_GE(elog::saved_stderr(), 0);
    fputs("written to stderr\n", stderr);
    fflush(stderr);
    // What a library prints, in pieces and with a line without its end.
    write_stderr("XDG_RUNTIME_DIR is invalid or not set in the environment.\r\nfirst ");
    write_stderr("half and second half\n\n");
    // A line too long for one log line arrives in pieces that each fit.
    write_stderr(std::string(1024, 'a') + std::string(1024, 'b') + std::string(100, 'c') + "\nno line end");
    elog::shutdown();  // the reader passes on everything written so far
    write_stderr("");  // standard error is the original again

    std::vector<std::string> lines = lines_of(read_file(path));
    const std::string messages[] = {"written to stderr",
                                    "XDG_RUNTIME_DIR is invalid or not set in the environment.",
                                    "first half and second half",
                                    std::string(1024, 'a'),
                                    std::string(1024, 'b'),
                                    std::string(100, 'c'),
                                    "no line end"};
    ASSERT_EQ(lines.size(), 1 + std::size(messages)) << read_file(path);
    for (size_t i = 0; i < std::size(messages); ++i) {
        Parsed_Line m;
        ASSERT_TRUE(parse_line(lines[i + 1], &m)) << lines[i + 1];
        EXPECT_EQ(m.level, "WARN ");
        EXPECT_EQ(m.tag, "stderr");
        EXPECT_EQ(m.message, messages[i]);
    }
}

TEST_F(Log, StandardErrorKeepsFlowingThroughRotationsWithoutDeadlock) {
    elog::init(path);
    // A burst several times the pipe's room, from two threads, while a third
    // logs: the reader needs the log's lock for every line it passes on.
    constexpr int kLines = 6000;
    const std::string pad(150, 'p');
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < kLines; ++i) write_stderr("err " + std::to_string(t) + " " + std::to_string(i) + " " + pad + "\n");
        });
    threads.emplace_back([&] {
        for (int i = 0; i < kLines; ++i) logf(Log_Level::Info, "own", "line %d %s", i, pad);
    });
    for (auto& th : threads) th.join();
    elog::shutdown();

    // About 3.5 MiB of lines: the log rotated, and the newest three copies
    // and the live file hold whole lines only, each stderr line once.
    EXPECT_TRUE(testkit::file_exists(path + ".2"));
    std::vector<int> seen[2] = {std::vector<int>(kLines), std::vector<int>(kLines)};
    int first_kept[2] = {-1, -1};
    for (const std::string& line : all_lines(path)) {
        Parsed_Line m;
        ASSERT_TRUE(parse_line(line, &m)) << line;
        if (m.tag != "stderr") continue;
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(m.message.c_str(), "err %d %d", &t, &i), 2) << line;
        ASSERT_TRUE(t == 0 || t == 1) << line;
        ASSERT_GE(m.message.size(), 150u) << line;
        EXPECT_EQ(m.message.substr(m.message.size() - 150), pad) << line;
        ++seen[t][size_t(i)];
        if (first_kept[t] < 0) first_kept[t] = i;
    }
    for (int t = 0; t < 2; ++t) {
        ASSERT_GE(first_kept[t], 0);
        // The oldest copy was dropped by the rotation; from the first line
        // kept on, every line is there exactly once.
        for (int i = first_kept[t]; i < kLines; ++i) EXPECT_EQ(seen[t][size_t(i)], 1) << t << " " << i;
    }
}

TEST_F(Log, RotatesAtOneMebibyteKeepingThreeCopies) {
    elog::init(path);
    std::string msg(1000, 'r');
    auto fill_until_rotated = [&](int generation) {
        // Each line is ~1050 bytes; write until the live file restarts.
        for (int i = 0; i < 2000; ++i) {
            logf(Log_Level::Info, "fill", "%d %s", generation, msg);
            struct stat st{};
            // Right after a rotation the live file holds only "log rotated".
            if (stat(path.c_str(), &st) == 0 && st.st_size < 200) {
                EXPECT_NE(read_file(path).find("core/log: log rotated"), std::string::npos);
                return;
            }
        }
        FAIL() << "no rotation";
    };
    for (int g = 1; g <= 4; ++g) fill_until_rotated(g);
    EXPECT_TRUE(testkit::file_exists(path + ".1"));
    EXPECT_TRUE(testkit::file_exists(path + ".2"));
    EXPECT_TRUE(testkit::file_exists(path + ".3"));
    EXPECT_FALSE(testkit::file_exists(path + ".4"));
    // The newest copy holds the fourth generation; the first was dropped.
    EXPECT_NE(read_file(path + ".1").find(" 4 rrr"), std::string::npos);
    EXPECT_NE(read_file(path + ".3").find(" 2 rrr"), std::string::npos);
    EXPECT_GE(read_file(path + ".1").size(), kLogRotateBytes);
}

TEST_F(Log, ConcurrentLinesNeverInterleave) {
    elog::init(path);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 200; ++i) logf(Log_Level::Info, "thr", "thread %d line %d end", t, i);
        });
    for (auto& th : threads) th.join();
    auto lines = lines_of(read_file(path));
    EXPECT_EQ(lines.size(), 1u + 8 * 200);
    for (size_t i = 1; i < lines.size(); ++i) {
        Parsed_Line m;
        ASSERT_TRUE(parse_line(lines[i], &m)) << lines[i];
        EXPECT_EQ(m.tag, "thr");
        EXPECT_EQ(m.message.rfind("thread ", 0), 0u) << lines[i];
        EXPECT_EQ(m.message.substr(m.message.size() - 4), " end") << lines[i];
    }
}

TEST_F(Log, UnopenableFileMeansNoLog) {
    elog::init(dir.join("missing/folder/brenvik.log"));
    EXPECT_FALSE(elog::is_open());
    logf(Log_Level::Error, "t", "dropped");  // must not crash
}

TEST(LogClip, TrimsAndCutsAtCharacterStart) {
    EXPECT_EQ(log_clip("  ab\xc3\xa9  ", 3), "ab");
    EXPECT_EQ(log_clip("  ab\xc3\xa9  ", 4), "ab\xc3\xa9");
    EXPECT_EQ(log_clip(" short ", 100), "short");
}

}  // namespace
}  // namespace brenvik
