// The merge-tool probe against the real git with fake tools on a temporary
// PATH, the configured tool's label, the environment of every run, and the
// reading of a failed session's output.
#include <string>
#include <vector>

#include "git/cmd.h"
#include "mergetool_fixture.h"

namespace brenvik::mergetool_test {
namespace {

// The helpers work on state shared by the whole process: fake_tools() sets the PATH entry, probe()
// runs a refresh that uses it, and find() reads the list that comes back. A test therefore calls
// them in that order. The fixture's TearDown clears the PATH entry, so the next test starts
// without one.
class Discovery : public Mergetool_Fixture {
protected:
    // Fake kdiff3 and meld in a folder of their own, which is the PATH the
    // AI discovery found.
    void fake_tools() {
        for (const char* name : {"kdiff3", "meld"}) {
            std::string path = tools.join(name);
            testkit::write_file(path, "#!/bin/sh\nexit 0\n");
            // A plain file would not count as installed, since a PATH lookup wants something
            // executable.
            testkit::sh_ok("chmod +x " + testkit::shq(path));
        }
        // The fakes' folder comes first, so they win over real tools of the same name; the system
        // folders stay so that git and sh can still be found.
        ai_state().path_entry = "PATH=" + tools.path() + ":/usr/bin:/bin";
    }
    // The pointer leads into the shared list, so don't keep it across another probe. Null means
    // the tool is not listed at all, which differs from listed but unavailable.
    const Merge_Tool_Info* find(std::string_view name) {
        for (const Merge_Tool_Info& t : merge_tools_state().tools)
            if (t.name == name) return &t;
        return nullptr;
    }
    // A failed ASSERT here leaves only this helper, so the calling test goes on to its own checks
    // even after a timeout.
    void probe() {
        merge_tools_refresh(app);
        merge_tools_refresh(app);  // ignored while the first runs
        EXPECT_TRUE(merge_tools_state().running);
        ASSERT_TRUE(harness::pump_until([] { return !merge_tools_state().running; }));
        EXPECT_TRUE(merge_tools_state().finished);
    }
};

TEST_F(Discovery, ProbeListsWhatGitKnowsAndWhatItsConfigurationPicks) {
    fake_tools();
    Git_Repo repo;
    repo.git("config merge.guitool ' '");
    repo.git("config merge.tool kdiff3");
    // A tool defined only by its command, which git has no description for; the checks on "mytool"
    // below rely on this.
    repo.git("config mergetool.mytool.cmd 'mytool \"$MERGED\"'");
    open_tab(repo.path());
    probe();

    // A reference, so the checks after the second probe read the new result through the same name.
    const Merge_Tools_State& st = merge_tools_state();
    EXPECT_EQ(st.configured_tool, "kdiff3") << "blank merge.guitool falls back to merge.tool";
    EXPECT_EQ(st.path_entry, ai_state().path_entry);
    for (const char* name : {"kdiff3", "meld"}) {
        const Merge_Tool_Info* t = find(name);
        ASSERT_NE(t, nullptr) << name;
        EXPECT_TRUE(t->available) << name;
        EXPECT_FALSE(t->description.empty()) << name;
    }
    const Merge_Tool_Info* mine = find("mytool");
    ASSERT_NE(mine, nullptr);
    EXPECT_TRUE(mine->available);
    EXPECT_TRUE(mine->description.empty());
    // Listed without being installed: this expects a machine that has no p4merge in /usr/bin or
    // /bin.
    const Merge_Tool_Info* missing = find("p4merge");
    ASSERT_NE(missing, nullptr);
    EXPECT_FALSE(missing->available);
    // Available tools come first, in git's order.
    bool unavailable_seen = false;
    for (const Merge_Tool_Info& t : st.tools) {
        if (!t.available) unavailable_seen = true;
        else EXPECT_FALSE(unavailable_seen) << t.name;
    }

    // A later probe without the fakes and without a repository replaces the
    // result as a whole; the repository's configured tool is not seen.
    ai_state().path_entry = "PATH=/usr/bin:/bin";
    app.tab = nullptr;
    probe();
    // kdiff3 is still a name git knows, so it stays listed but unavailable, while mytool existed
    // only in the repository's configuration and disappears.
    ASSERT_NE(find("kdiff3"), nullptr);
    EXPECT_FALSE(find("kdiff3")->available);
    EXPECT_EQ(find("mytool"), nullptr);
    EXPECT_NE(st.configured_tool, "kdiff3");
    EXPECT_EQ(st.path_entry, "PATH=/usr/bin:/bin");
}

// A title wins over a name worked out from the command, but a custom command of blanks gives no
// label even with a title. Otherwise the program's name is used without folder or .exe:
// C:\Tools\KDiff3\kdiff3.exe becomes kdiff3. A first word like a;b gives the general "custom
// tool".
TEST_F(Discovery, LabelOfTheConfiguredTool) {
    struct Case {
        const char* tool;
        const char* title;
        const char* cmd;
        const char* label;
    } cases[] = {
        {"", "", "", ""},
        {"git", "", "", "merge tool"},
        {"meld", "", "", "meld"},
        {"meld", "Meld", "", "Meld"},
        {"custom", "", "C:\\Tools\\KDiff3\\kdiff3.exe $BASE $LOCAL", "kdiff3"},
        {"custom", "", "/opt/bin/bcomp \"$MERGED\"", "bcomp"},
        {"custom", "", "a;b $MERGED", "custom tool"},
        {"custom", "", "\"/opt/my tool\" x", "my"},
        {"custom", "", "\"kdiff3\" x", "custom tool"},
        {"custom", "My Tool", "x", "My Tool"},
        {"custom", "My Tool", "   \t ", ""},
    };
    for (const Case& c : cases) {
        app.ws.data.merge_tool = c.tool;
        app.ws.data.merge_tool_title = c.title;
        app.ws.data.merge_tool_cmd = c.cmd;
        EXPECT_EQ(merge_tool_label(app), c.label) << c.tool << " / " << c.cmd;
    }
    // No label: opening does nothing.
    Git_Repo repo;
    Tab* tab = open_tab(repo.path());
    // The last case above left a custom tool with a blank command, and this check depends on that;
    // a case added after it would change what is tested here.
    merge_tool_open(app, "x");
    EXPECT_FALSE(tab->ext_merge.running);
    EXPECT_TRUE(tab->ext_merge.path.empty());
}

TEST_F(Discovery, EnvironmentOfEveryRun) {
    std::vector<std::string> env = merge_tool_env();
    std::span<const std::string_view> write = git_env(Mode::Write);
    EXPECT_EQ(env, std::vector<std::string>(write.begin(), write.end())) << "no PATH before the discovery has one";
    ai_state().path_entry = "PATH=/opt/x:/usr/bin";
    env = merge_tool_env();
    // Must hold before back() is read: the PATH is the one entry added, after git's own.
    ASSERT_EQ(env.size(), write.size() + 1);
    const std::string& path = env.back();
    // rfind from position 0 tests for a prefix; the closing colon also demands that further
    // folders follow the discovered ones.
    EXPECT_EQ(path.rfind("PATH=/opt/x:/usr/bin:", 0), 0u) << path;
    EXPECT_NE(path.find(":/usr/local/bin"), std::string::npos) << path;
    // The first /usr/bin starts at index 12, after "PATH=/opt/x:", so a search from 13 skips it
    // and finds only a repeat.
    EXPECT_EQ(path.find("/usr/bin", 13), std::string::npos) << "no folder twice: " << path;
}

TEST_F(Discovery, DiagnosisOfAFailedSession) {
    struct Case {
        const char* output;
        const char* shown;
    } cases[] = {
        {"Merging:\nf\nThe merge tool kdiff3 is not available as 'kdiff3'\n",
         "The merge tool kdiff3 is not available as 'kdiff3'"},
        {"Unknown merge tool foo\n", "Unknown merge tool foo"},
        {"git config option merge.tool set to unknown tool: x\r\n",
         "git config option merge.tool set to unknown tool: x"},
        {"  fatal: not a git repository  \n", "fatal: not a git repository"},
        {"/usr/lib/git-core/git-mergetool: 1: eval: mytool: not found\n", "mytool: not found"},
        {"sh: mytool: command not found\n", "sh: mytool: command not found"},
        {"f seems unchanged.\nWas the merge successful [y/n]? ", ""},
        {"", ""},
    };
    // Recognised lines come back trimmed, without a carriage return, and a shell's complaint
    // starts after "eval: " if that is there. Output with no such line, like git's question about
    // success, gives an empty text.
    for (const Case& c : cases) EXPECT_EQ(_ext_diagnose(c.output), c.shown) << c.output;

    // Output past 16 KiB keeps its later part.
    Ext_Child s;
    _ext_out(&s, "fatal: early\n");
    _ext_out(&s, std::string(17000, 'a'));
    _ext_out(&s, "tail\n");
    // The three pieces are 13, 17000 and 5 bytes, 17018 in all against a limit of 16384, and the
    // sum expects exactly one cut of kExtMergeOutputDrop bytes.
    EXPECT_EQ(s.output.size(), 13u + 17000u - kExtMergeOutputDrop + 5u);
    // The early fatal line would have been the diagnosis, so an empty one shows that the cut took
    // it from the front.
    EXPECT_EQ(_ext_diagnose(s.output), "");
    EXPECT_TRUE(s.output.ends_with("tail\n"));
}

}  // namespace
}  // namespace brenvik::mergetool_test
