// What the merge-tool suites share: a repository stopped in a real merge,
// the local-changes view drawn without a window, a tool script configured as
// the custom merge tool, and waits for a session to end.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "../changes/changes_fixture.h"
#include "../resolve/resolve_fixture.h"
#include "app/ai/types.h"
#include "app/mergetool/mergetool.h"

namespace brenvik::mergetool_test {

using testkit::Git_Repo;

class Mergetool_Fixture : public changes_test::Changes_Fixture {
protected:
    void SetUp() override {
        Changes_Fixture::SetUp();
        app.ws.data = Workspace_Data{};
    }
    void TearDown() override {
        for (auto& t : tabs) {
            app.tab = t.get();
            merge_close(app);
            ext_merge_destroy(t->ext_merge);
        }
        ai_state().path_entry.clear();
        Changes_Fixture::TearDown();
    }

    // A shell script in the test's folder as the custom tool, shown as
    // "Fake Tool"; git runs it with the paths of the merged file and of its
    // copies of ours, theirs and base ($1 to $4).
    void use_tool(const std::string& body) {
        command = tool_command(body);
        app.ws.data.merge_tool = "custom";
        app.ws.data.merge_tool_cmd = command;
        app.ws.data.merge_tool_title = "Fake Tool";
    }

    // The same script as a tool of the repository's git configuration whose
    // exit code git may trust, as a user declares it for a tool that fails
    // when it did not resolve. (A tool whose exit code is not trusted is
    // judged by whether it moved the file's time, which a tool as quick as
    // a script may do within one tick of the file system's clock.)
    void use_trusted_tool(const Git_Repo& repo, const std::string& body) {
        repo.git("config mergetool.fake.cmd " + testkit::shq(tool_command(body)));
        repo.git("config mergetool.fake.trustExitCode true");
        app.ws.data.merge_tool = "fake";
        app.ws.data.merge_tool_title = "Fake Tool";
    }

    std::string tool_command(const std::string& body) {
        std::string script = tools.join("tool.sh");
        testkit::write_file(script, "#!/bin/sh\n" + body);
        return "sh " + testkit::shq(script) + " \"$MERGED\" \"$LOCAL\" \"$REMOTE\" \"$BASE\"";
    }

    // Tool script lines that note where git put its copy of ours.
    std::string note_copies() { return "printf '%s' \"$2\" > " + testkit::shq(tools.join("local-copy")) + "\n"; }
    // git's copies, and the folder they were kept in, are gone (or go: the
    // session clears them away once its tool has ended, also when the tab
    // that started it has let it go).
    void expect_copies_gone() {
        std::string copy = testkit::read_file(tools.join("local-copy"));
        ASSERT_FALSE(copy.empty());
        std::string folder = copy.substr(0, copy.rfind('/'));
        std::string own = folder.substr(0, folder.rfind('/'));
        EXPECT_TRUE(wait_for([&] { return !testkit::file_exists(own); })) << "the session's own folder";
        EXPECT_FALSE(testkit::file_exists(copy)) << copy;
        EXPECT_FALSE(testkit::file_exists(folder)) << folder;
    }

    // Runs completions until the current tab's session has ended and the
    // refresh (and any check) after it has come back.
    void finish_session() {
        Tab* tab = app.tab;
        ASSERT_TRUE(harness::pump_until([&] { return !tab->ext_merge.running; }));
        settle();
    }

    // Polls a condition outside the application (a file, a process) until it
    // holds or a long limit passes; posted callbacks are not run meanwhile.
    static bool wait_for(const std::function<bool()>& done, std::chrono::seconds limit = std::chrono::seconds(60)) {
        auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    std::string status(const Git_Repo& repo) { return repo.git("status --porcelain --untracked-files=no"); }

    testkit::Temp_Dir tools{"brenvik-tools"};
    std::string command;  // kept alive: the workspace points at it
};

}  // namespace brenvik::mergetool_test
