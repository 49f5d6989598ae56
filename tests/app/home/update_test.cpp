// The update check with a fake curl on the children's PATH: a good reply is
// announced once per version and at most once a day, malformed and hostile
// replies count as no information, a switched-off check never runs; and the
// version reading that decides what is newer.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "home_support.h"
#include "app/home/update.h"
#include "testkit.h"

namespace brenvik::home_test {
namespace {

using Strs = std::vector<std::string>;

i64 _now() {
    using namespace std::chrono;
    return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

class Update : public Home_App {
protected:
    void SetUp() override {
        Home_App::SetUp();
        update_running = false;
        update_version.clear();
        update_url.clear();
        app.ws.data.update_check_off = false;
        app.ws.data.last_update_check = 0;
    }
    // curl prints `reply` and exits with `code`; every run appends its
    // arguments to "curl.calls".
    void reply(const std::string& text, int code = 0) {
        fake_program("curl", "printf '%s\\n' \"$*\" >> " + testkit::shq(fake_bin() + "/curl.calls") +
                                 "\nprintf '%s' " + testkit::shq(text) + "\nexit " + std::to_string(code));
    }
    Strs calls() const {
        std::string all = testkit::file_exists(fake_bin() + "/curl.calls")
                              ? testkit::read_file(fake_bin() + "/curl.calls")
                              : std::string();
        Strs out;
        for (usize at = 0; at < all.size();) {
            usize nl = all.find('\n', at);
            out.push_back(all.substr(at, nl - at));
            at = nl + 1;
        }
        return out;
    }
    // One frame's check, run to its end.
    void check() {
        update_check_maybe(app);
        ASSERT_TRUE(harness::pump_until([] { return !update_running; }));
    }
    std::string good(const std::string& version) {
        return "{\"version\": \"" + version + "\", \"url\": \"https://example.invalid/download\",}";
    }
};

TEST_F(Update, NewerVersionAnnouncedOncePerVersionAndDay) {
    reply(good("1.0.0"));
    check();
    EXPECT_EQ(calls(), Strs{"-fsS --max-time 10 " + std::string(kUpdateEndpoint)});
    EXPECT_EQ(toasts(), Strs{"Info: brenvik 1.0.0 is available. See Settings › Updates"});
    EXPECT_EQ(update_version, "1.0.0");
    EXPECT_EQ(update_url, "https://example.invalid/download");
    EXPECT_EQ(app.ws.data.update_notified, "1.0.0");
    EXPECT_LE(_now() - app.ws.data.last_update_check, 5);

    // Not again the same day.
    update_check_maybe(app);
    EXPECT_FALSE(update_running);
    EXPECT_EQ(calls().size(), 1u);

    // The next day the same version is found but not announced again.
    app.ws.data.last_update_check = _now() - kUpdateInterval - 1;
    check();
    EXPECT_EQ(calls().size(), 2u);
    EXPECT_TRUE(toasts().empty());

    // A still newer one is; a clock that went back counts as due.
    app.ws.data.last_update_check = _now() + 3600;
    reply(good("1.2.0-rc.1"));
    check();
    EXPECT_EQ(toasts(), Strs{"Info: brenvik 1.2.0-rc.1 is available. See Settings › Updates"});
    EXPECT_EQ(update_version, "1.2.0-rc.1");

    // The running version, or an older one, changes nothing else.
    for (const char* v : {"0.9.1", "0.9.0"}) {
        app.ws.data.last_update_check = 0;
        reply(good(v));
        check();
        EXPECT_TRUE(toasts().empty()) << v;
        EXPECT_EQ(update_version, "1.2.0-rc.1");
    }
}

TEST_F(Update, BadRepliesAreNoInformation) {
    struct Case {
        const char* what;
        std::string text;
        int code;
    } cases[] = {
        {"two parts", good("1.0"), 0},
        {"four parts", good("1.0.0.1"), 0},
        {"a letter first", good("v1.0.0"), 0},
        {"a part of ten digits", good("1.0.1234567890"), 0},
        {"plain http", R"({"version": "2.0.0", "url": "http://example.invalid/x"})", 0},
        {"a quote in the url", R"({"version": "2.0.0", "url": "https://example.invalid/\" onclick=\"x"})", 0},
        {"a blank in the url", R"({"version": "2.0.0", "url": "https://example.invalid/a b"})", 0},
        {"a line break in the url", R"({"version": "2.0.0", "url": "https://example.invalid/\nx"})", 0},
        {"a number for a version", R"({"version": 2, "url": "https://example.invalid/"})", 0},
        {"not JSON", "<html>502</html>", 0},
        {"an HTTP error", good("2.0.0"), 22},
        {"too long", good("2.0.0") + std::string(5000, ' '), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app.ws.data.last_update_check = 0;
        reply(c.text, c.code);
        check();
        EXPECT_TRUE(toasts().empty());
        EXPECT_TRUE(update_version.empty());
        EXPECT_TRUE(app.ws.data.update_notified.empty());
        EXPECT_LE(_now() - app.ws.data.last_update_check, 5) << "a failed check waits a day too";
    }
    EXPECT_EQ(calls().size(), std::size(cases));
}

TEST_F(Update, SwitchedOffOrWithoutCurl) {
    app.ws.data.update_check_off = true;
    reply(good("9.0.0"));
    update_check_maybe(app);
    EXPECT_FALSE(update_running);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(app.ws.data.last_update_check, 0);

    // No curl at all: no information, checked again a day later.
    fake_clear();
    app.ws.data.update_check_off = false;
    check();
    EXPECT_TRUE(toasts().empty());
    EXPECT_GT(app.ws.data.last_update_check, 0);
}

TEST(Update_Version, Parse) {
    struct Case {
        const char* text;
        bool ok;
        i64 major, minor, patch;
    } cases[] = {
        {"1.0.0", true, 1, 0, 0},
        {"0.10.0", true, 0, 10, 0},
        {"1.0.0-rc.1", true, 1, 0, 0},
        {"1.2.3.", true, 1, 2, 3},
        {"007.08.999999999", true, 7, 8, 999999999},
        {"1.2", false, 0, 0, 0},
        {"1.2.3.4", false, 0, 0, 0},
        {"v1.2.3", false, 0, 0, 0},
        {"1..3", false, 0, 0, 0},
        {"1.2.1234567890", false, 0, 0, 0},
        {"", false, 0, 0, 0},
        {"-1.2.3", false, 0, 0, 0},
        {"1.2.3 ", false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        Version v = parse_version(c.text);
        EXPECT_EQ(v.ok, c.ok) << c.text;
        if (!c.ok) continue;
        EXPECT_EQ(v.major, c.major) << c.text;
        EXPECT_EQ(v.minor, c.minor) << c.text;
        EXPECT_EQ(v.patch, c.patch) << c.text;
    }
    Version running = parse_version(kRunningVersion);
    EXPECT_TRUE(version_newer(parse_version("0.10.0"), running)) << "parts compare as numbers";
    EXPECT_TRUE(version_newer(parse_version("1.0.0"), running));
    EXPECT_FALSE(version_newer(parse_version("0.9.1"), running));
}

}  // namespace
}  // namespace brenvik::home_test
