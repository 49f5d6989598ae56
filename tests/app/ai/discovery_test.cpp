// Finding the AI tools on PATH and choosing the provider from the workspace.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "app/ai/debug.h"
#include "app/ai/discovery.h"
#include "app/ai/run.h"
#include "app/repo/jobs.h"
#include "app/resolve/merge_view.h"
#include "fake_tools.h"

namespace brenvik {
namespace {

using aitest::install_tool;

// The cleaner drops relative and empty entries and keeps the first of byte-equal ones. In the
// first case rel/bin, the empty entry between the two colons and the second /opt/a go, which
// leaves /opt/a and /usr/bin in their order. A "~" is not expanded, so it counts as relative.
TEST(AiCleanPath, KeepsAbsoluteEntriesOnceInOrder) {
    struct Case {
        std::string_view in, out;
    } cases[] = {
        {"/opt/a:rel/bin::/opt/a:/usr/bin", "/opt/a:/usr/bin"},
        {"", ""},
        {".:./bin:bin:~", ""},
        {"/x/..:/x/:/x", "/x/..:/x/:/x"},  // byte-wise duplicates only
        {"/usr/bin:", "/usr/bin"},
    };
    for (const Case& c : cases) EXPECT_EQ(ai_cli_clean_path(c.in), c.out) << c.in;
}

// Each folder fails or passes for one reason: plain holds a file without the execute bit, folder
// holds a directory named claude, good holds a usable claude, and other holds both tools. The
// search must therefore pass two false matches before it settles on good for claude, and go on to
// other for codex.
TEST(AiFind, TakesTheFirstExecutableRegularFileAndNeverTheCurrentFolder) {
    testkit::Temp_Dir root;
    std::string plain = root.join("plain"), folder = root.join("folder"), good = root.join("good"),
                other = root.join("other"), here = root.join("here");
    for (const std::string& d : {plain, folder, good, other, here}) ::mkdir(d.c_str(), 0755);
    testkit::write_file(plain + "/claude", "#!/bin/sh\n");  // not executable
    ::mkdir((folder + "/claude").c_str(), 0755);           // a folder, even though executable
    install_tool(good, "claude", "");
    install_tool(other, "claude", "");
    install_tool(other, "codex", "");
    // Both tools sit in the folder the test changes into, so a "." or empty entry that survived
    // would show up as a wrong path below.
    install_tool(here, "claude", "");
    install_tool(here, "codex", "");

    // A "." entry must not find the tools of the folder we run in.
    char old_cwd[4096];
    // The working directory belongs to the whole process, so it is saved here and put back before
    // any result is checked. A failed expectation then cannot leave later tests in a folder that
    // is about to be deleted.
    ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
    ASSERT_EQ(::chdir(here.c_str()), 0);
    std::pmr::monotonic_buffer_resource mem;
    Ai_Cli_Search search;
    // The "." comes first, ahead of every valid folder: if it were searched, its claude would win
    // over the one in good.
    ai_cli_find(search, ".:" + plain + ":here:" + folder + "::" + good + ":" + other, &mem);
    ASSERT_EQ(::chdir(old_cwd), 0);

    // plain and folder stay in the cleaned path although neither yields a tool; only the relative
    // and empty entries are gone.
    EXPECT_EQ(search.clean_path, plain + ":" + folder + ":" + good + ":" + other);
    EXPECT_EQ(search.exe[usize(Ai_Provider::Claude)], good + "/claude");
    EXPECT_EQ(search.exe[usize(Ai_Provider::Codex)], other + "/codex");
    EXPECT_TRUE(search.exe[usize(Ai_Provider::Device)].empty());

    // With nothing but relative entries the cleaned path is empty and no tool is found, even
    // though the search still runs to its end.
    Ai_Cli_Search none;
    ai_cli_find(none, ".:here", &mem);
    EXPECT_TRUE(none.clean_path.empty());
    EXPECT_TRUE(none.exe[usize(Ai_Provider::Claude)].empty());
    EXPECT_TRUE(none.exe[usize(Ai_Provider::Codex)].empty());
}

using AiProviderChoice = aitest::Ai_Fixture;

TEST_F(AiProviderChoice, WorkspaceValueChoosesTheProviderByteForByte) {
    install_tool(tools.path(), "claude", "");
    install_tool(tools.path(), "codex", "");
    struct Case {
        std::string_view setting;
        std::string_view merge_tool;
        Ai_Provider provider;
        bool searched;
        bool available;
    } cases[] = {
        {"claude", "", Ai_Provider::Claude, true, true},
        {"codex", "", Ai_Provider::Codex, true, true},
        {"Claude", "", Ai_Provider::Device, false, false},
        {"off", "", Ai_Provider::Device, false, false},
        {"off", "meld", Ai_Provider::Device, true, false},  // merge tools need the PATH entry
    };
    for (const Case& c : cases) {
        // The state outlives each case, so it is reset first; otherwise the tools and PATH entry
        // found for one case would still be there in the next.
        ai_state() = Ai_State{};
        app.ws.data.ai_provider = c.setting;
        app.ws.data.merge_tool = c.merge_tool;
        ai_init(app);
        EXPECT_EQ(ai_state().provider, c.provider) << c.setting;
        // Read before pumping: a search that was started must still count as running here, and a
        // case that needs none must not have started one.
        EXPECT_EQ(ai_state().search_running, c.searched) << c.setting;
        ASSERT_TRUE(harness::pump_until([] { return !ai_state().search_running; }));
        EXPECT_EQ(ai_state().available, c.available) << c.setting;
        EXPECT_EQ(!ai_state().path_entry.empty(), c.searched) << c.setting;
        // The "off" case with meld comes through here too: the search fills in the path of claude
        // although the provider stays Device and AI stays unavailable.
        if (c.searched) {
            EXPECT_TRUE(ai_state().path_entry.starts_with("PATH=" + tools.path() + ":"));
            EXPECT_EQ(ai_state().exe[usize(Ai_Provider::Claude)], tools.path() + "/claude");
        }
    }
}

TEST_F(AiProviderChoice, OneSearchAtATimeAndAnotherWhenTheUserSwitchedToAMissingTool) {
    install_tool(tools.path(), "claude", "");
    app.ws.data.ai_provider = "claude";
    ai_init(app);
    ASSERT_TRUE(ai_state().search_running);
    ai_cli_refresh();  // ignored while the first runs
    ASSERT_TRUE(harness::pump_until([] { return !ai_state().search_running; }));
    EXPECT_TRUE(ai_state().available);

    // A search queued for Claude finishes after the switch to Codex, which
    // it did not find: one more search goes out and finds the new install.
    std::pmr::monotonic_buffer_resource mem;
    Ai_Cli_Search result;
    result.provider = Ai_Provider::Claude;
    // The order matters: this search runs before codex is installed, so the result handed over
    // below knows only claude, while the tool is already there for the follow-up search to find.
    ai_cli_find(result, tools.path(), &mem);
    ai_state().provider = Ai_Provider::Codex;
    install_tool(tools.path(), "codex", "");
    Job job;
    job.payload = &result;
    _ai_cli_search_done(&job);
    EXPECT_FALSE(ai_state().available);
    EXPECT_TRUE(ai_state().search_running);
    ASSERT_TRUE(harness::pump_until([] { return !ai_state().search_running; }));
    EXPECT_TRUE(ai_state().available);
    EXPECT_EQ(ai_state().exe[usize(Ai_Provider::Codex)], tools.path() + "/codex");

    // Same provider as queued: nothing more.
    result.provider = Ai_Provider::Codex;
    // The same result still lacks codex, but it now names the current provider, so no search
    // follows. Without that stop, a tool that is not installed would be searched for again after
    // every search.
    _ai_cli_search_done(&job);
    EXPECT_FALSE(ai_state().search_running);
}

TEST_F(AiProviderChoice, SwitchingCancelsEveryTabAndStoresTheChoice) {
    install_tool(tools.path(), "claude", "");
    choose(Ai_Provider::Claude);
    Tab* a = open_tab(repo.path());
    Tab* b = open_tab(repo.path());
    // No request is really running; the flags are set by hand so that the switch has something to
    // clear in both tabs.
    a->ai_busy = b->ai_busy = true;
    i64 ga = a->ai_generation, gb = b->ai_generation;
    Merge_View view;
    view.suggestions.resize(2);
    view.suggestions[0] = Ai_Suggestion{Ai_Suggestion_State::Ready, "x", 1};
    view.suggestions[1].state = Ai_Suggestion_State::Pending;
    // The view lives on this test's stack and is only lent to the tab, so the pointer is taken
    // back right after the switch. It hangs on the tab that is not current, which shows that the
    // switch reaches background tabs too.
    a->merge = &view;

    ai_provider_switch(app, Ai_Provider::Codex);
    a->merge = nullptr;
    for (const Ai_Suggestion& slot : view.suggestions) {
        EXPECT_EQ(slot.state, Ai_Suggestion_State::Idle);
        EXPECT_TRUE(slot.text.empty());
    }
    EXPECT_EQ(app.tab, b);
    // Each generation moves by exactly one, in the current tab and in the other.
    EXPECT_EQ(a->ai_generation, ga + 1);
    EXPECT_EQ(b->ai_generation, gb + 1);
    EXPECT_FALSE(a->ai_busy || b->ai_busy);
    EXPECT_EQ(app.ws.data.ai_provider, "codex");
    EXPECT_TRUE(app.ws.dirty);
    EXPECT_FALSE(ai_state().available);  // codex is not installed
    ASSERT_TRUE(harness::pump_until([] { return !ai_state().search_running; }));
    EXPECT_FALSE(ai_state().available);

    // Off is a choice of its own, kept as chosen: a later start finds the
    // installed tool and still leaves AI off.
    ai_provider_switch(app, Ai_Provider::Device);
    EXPECT_EQ(app.ws.data.ai_provider, "off");
    EXPECT_FALSE(ai_state().available);
    ASSERT_TRUE(harness::pump_until([] { return !ai_state().search_running; }));
    ai_init(app);
    ASSERT_TRUE(harness::pump_until([] { return !ai_state().search_running; }));
    EXPECT_EQ(ai_state().provider, Ai_Provider::Device);
    EXPECT_FALSE(ai_state().available);
}

// With no provider saved, the first of claude and codex that is installed
// is used (the built-in provider exists on no platform this runs on); the
// choice is made afresh at each start and never written for the user, and
// one the user saved is kept whatever is installed.
TEST_F(AiProviderChoice, WithNoSavedChoiceTheFirstInstalledToolIsUsed) {
    struct Case {
        const char* what;
        std::string_view setting;
        bool claude, codex;  // installed
        Ai_Provider provider;
    } cases[] = {
        {"both installed", "", true, true, Ai_Provider::Claude},
        {"only codex", "", false, true, Ai_Provider::Codex},
        {"only claude", "", true, false, Ai_Provider::Claude},
        {"neither", "", false, false, Ai_Provider::Device},
        {"codex chosen, both installed", "codex", true, true, Ai_Provider::Codex},
        {"claude chosen, only codex installed", "claude", false, true, Ai_Provider::Claude},
        {"off chosen, both installed", "off", true, true, Ai_Provider::Device},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testkit::Temp_Dir dir;
        if (c.claude) install_tool(dir.path(), "claude", "");
        if (c.codex) install_tool(dir.path(), "codex", "");
        // Each case searches only its own fresh folder, so tools installed for an earlier case, or
        // on the machine itself, cannot affect the choice.
        ai_debug_set_search_path(dir.path());
        ai_state() = Ai_State{};
        app.ws.data.ai_provider = c.setting;
        app.ws.data.merge_tool = "";
        // Cleared before the start so that the check at the end of the loop proves ai_init did not
        // mark the workspace as changed.
        app.ws.dirty = false;
        ai_init(app);
        ASSERT_TRUE(harness::pump_until([] { return !ai_state().search_running; }));
        // Checked only after the search has ended, because with an empty setting the choice
        // depends on what was found.
        EXPECT_EQ(ai_state().provider, c.provider);
        // Only the chosen provider's own tool counts: with claude saved and just codex installed,
        // the provider stays Claude and is unavailable rather than falling back to codex. For
        // Device this is false in every case.
        const bool installed = (c.provider == Ai_Provider::Claude && c.claude) ||
                               (c.provider == Ai_Provider::Codex && c.codex);
        EXPECT_EQ(ai_state().available, installed);
        EXPECT_EQ(app.ws.data.ai_provider, c.setting) << "the workspace keeps what the user saved";
        EXPECT_FALSE(app.ws.dirty);
    }
}

}  // namespace
}  // namespace brenvik
