// The AI prompts page: prompt edits stored in the workspace as they happen,
// the default status and reset, the length warning per provider, and skill
// files added (home folder, separators, duplicates, unreadable and empty
// files refused), removed and dropped with the page.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "settings_fixture.h"
#include "app/ai/instructions.h"
#include "app/home/picker.h"
#include "editor/core/buffer/rope.h"
#include "testkit.h"

namespace brenvik::settings_test {
namespace {

using Strs = std::vector<std::string>;

class Settings_Prompts : public Settings_App {
protected:
    void SetUp() override {
        Settings_App::SetUp();
        open(Settings_Section::Prompts);
    }
    Rope_Text& rope(Ai_Kind k) { return app.settings.prompt_texts[usize(k)]; }
    void set_prompt(Ai_Kind k, std::string_view text) {
        Rope_Text& r = rope(k);
        rope_text_edit(r, 0, rope_length(r.root), text);
        frame();
    }
    // Frames until one asks for no other: how many were drawn (limit + 1:
    // never).
    int frames_until_settled(int limit = 10) {
        for (int n = 1; n <= limit; ++n) {
            script.clock += 1.0 / 60;
            const bool more = app_frame(1200, 800);
            app.temp.release();
            if (!more) return n;
        }
        return limit + 1;
    }
    std::string prompt_text(Ai_Kind k) { return std::string(rope_text_string(rope(k), app.temp.resource())); }
    void add(std::string_view path) {
        text_buffer_set(app.settings.skill_path, path);
        frame();
        ASSERT_TRUE(click_text("Add"));
        frame();
    }
    Strs commit_skills() const { return {app.ws.data.ai_commit_skills.begin(), app.ws.data.ai_commit_skills.end()}; }
    std::string skill_dir(const std::string& rel, std::string_view skill_md) {
        std::string dir = test_home() + "/" + rel;
        std::filesystem::create_directories(dir);
        if (!skill_md.empty()) testkit::write_file(dir + "/SKILL.md", skill_md);
        return dir;
    }
};

TEST_F(Settings_Prompts, EditsAreStoredAndResetBringsTheDefaultBack) {
    EXPECT_EQ(prompt_text(Ai_Kind::Commit), AI_COMMIT_PROMPT);
    EXPECT_TRUE(shows("Using the default prompt."));

    set_prompt(Ai_Kind::Commit, "Write haiku.");
    EXPECT_EQ(app.ws.data.ai_commit_prompt, "Write haiku.");
    EXPECT_TRUE(shows("Customized. Reset to default brings back the original."));

    // The default typed back with a trailing line break counts as the default.
    set_prompt(Ai_Kind::Commit, std::string(AI_COMMIT_PROMPT) + "\n");
    EXPECT_EQ(app.ws.data.ai_commit_prompt, "");
    EXPECT_TRUE(shows("Using the default prompt."));

    set_prompt(Ai_Kind::Commit, "");
    EXPECT_EQ(app.ws.data.ai_commit_prompt, "");
    EXPECT_TRUE(shows("Blank uses the default prompt"));
    EXPECT_TRUE(shows("Using the default prompt."));

    set_prompt(Ai_Kind::Commit, "Write haiku.");
    ASSERT_TRUE(click_text("Reset to default"));
    frame();
    EXPECT_EQ(prompt_text(Ai_Kind::Commit), AI_COMMIT_PROMPT);
    EXPECT_EQ(app.ws.data.ai_commit_prompt, "");

    // The other prompt keeps its own editor.
    ASSERT_TRUE(click_text("Conflict resolution"));
    frame();
    EXPECT_EQ(app.settings.prompt_kind, Ai_Kind::Merge);
    set_prompt(Ai_Kind::Merge, "Prefer ours.");
    Workspace back = saved();
    EXPECT_EQ(back.data.ai_merge_prompt, "Prefer ours.");
    EXPECT_EQ(back.data.ai_commit_prompt, "");

    // Reopened, the editors load what is stored, and loading is no edit.
    app.settings_open = false;
    frame();
    EXPECT_FALSE(app.settings.prompts_ready);
    EXPECT_EQ(rope(Ai_Kind::Merge).root, nullptr);
    app.ws.dirty = false;
    app.settings_open = true;
    frame();
    EXPECT_EQ(prompt_text(Ai_Kind::Merge), "Prefer ours.");
    EXPECT_FALSE(app.ws.dirty);
}

TEST_F(Settings_Prompts, AKeyIsWrittenOnceInItsOwnFrameAndTheFramesThenStop) {
    const std::string line = "Describe what changed and why, in short lines.";
    std::string big;
    while (big.size() < 64 * 1024) big += line + "\n";
    ai_state().provider = Ai_Provider::Claude;
    set_prompt(Ai_Kind::Commit, big);
    ASSERT_LE(frames_until_settled(), 2);
    const Rect first = text_rect(line);
    ASSERT_GT(first.w, 0);
    click(first.x + 7 * 8 + 2, first.y + first.h / 2);  // after "Describe"
    ASSERT_LE(frames_until_settled(200), 200) << "the click's hover and focus fade out";

    // Each save writes a new file in place of the old one; the writer thread
    // has written what the frames handed it.
    auto written = [&] {
        ws_settle(app.ws);
        struct stat st {};
        EXPECT_EQ(::stat(app.ws.path.c_str(), &st), 0);
        return std::to_string(st.st_ino) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
               std::to_string(st.st_mtim.tv_nsec) + ":" + std::to_string(st.st_size);
    };
    std::string stamp = written();
    struct Step {
        const char* name;
        Key key;
        const char* text;
        std::string prompt;  // what the workspace then holds
    };
    const Step steps[] = {
        {"typing", Key::None, "!", "Describe!" + big.substr(8)},
        {"a caret move", Key::Left, "", "Describe!" + big.substr(8)},
        {"a deletion", Key::Delete, "", "Describe" + big.substr(8)},
        {"an undo", Key::Char, "", "Describe!" + big.substr(8)},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        if (step.key == Key::Char) key(Key::Char, kModCtrl, 'z');
        else if (step.key != Key::None) key(step.key);
        type(step.text);
        frame();
        // Handed to the writer in the frame of the key, when the text changed.
        EXPECT_FALSE(app.ws.dirty);
        const bool changed = written() != stamp;
        EXPECT_EQ(app.ws.data.ai_commit_prompt, step.prompt);
        EXPECT_EQ(changed, step.key != Key::Left);
        EXPECT_EQ(saved().data.ai_commit_prompt, step.prompt);
        stamp = written();
        // One frame more for the key's result at most, and nothing written.
        EXPECT_LE(frames_until_settled(), 1);
        EXPECT_EQ(written(), stamp);
    }
}

TEST_F(Settings_Prompts, TooLongDependsOnTheProvider) {
    const usize base = ai_instructions("x", {}, Ai_Kind::Commit).size() - 1;
    set_prompt(Ai_Kind::Commit, std::string(4097 - base, 'x'));
    EXPECT_TRUE(shows("Too long for Apple Intelligence (4097 of 4096 bytes, skills included)"));
    ai_state().provider = Ai_Provider::Claude;
    frame();
    EXPECT_TRUE(shows("Customized. Reset to default brings back the original."));
}

TEST_F(Settings_Prompts, SkillsAreCheckedBeforeTheyAreAdded) {
    const std::string review = skill_dir("skills/review", "---\nname: review\n---\nLook for bugs.\n");
    add("~/skills/review/");
    EXPECT_EQ(commit_skills(), Strs{review}) << "home expanded, separator dropped";
    EXPECT_EQ(app.settings.skill_path.len, 0);
    frame();
    EXPECT_TRUE(shows("review"));
    EXPECT_TRUE(shows(review));

    add(review + "/SKILL.md");
    EXPECT_EQ(toasts(), Strs{"Info: " + review + " is already added"});
    EXPECT_EQ(text_buffer_string(app.settings.skill_path), review + "/SKILL.md") << "kept for correcting";

    add(test_home() + "/nothing-here");
    EXPECT_EQ(toasts(), Strs{"Info: Enter the full path of a skill file or folder"});

    const std::string bare = skill_dir("skills/bare", "");
    add(bare);
    EXPECT_EQ(toasts(), Strs{"Error: Could not read " + bare + "/SKILL.md"});

    const std::string blank = skill_dir("skills/blank", "---\nname: blank\n---\n\n");
    add(blank);
    EXPECT_EQ(toasts(), Strs{"Info: blank has no text to add"});
    EXPECT_EQ(commit_skills(), Strs{review});

    // Enter in the input adds too, to the list of the prompt shown.
    const std::string style = skill_dir("skills/style", "Keep lines short.\n");
    ASSERT_TRUE(click_text("Conflict resolution"));
    frame();
    ASSERT_TRUE(click_text(blank)) << "the refused path is still in the input";
    frame();
    key(Key::Char, kModCtrl, 'a');
    key(Key::Backspace);
    frame();
    type(style);
    key(Key::Enter);
    frame();
    ASSERT_EQ(app.ws.data.ai_merge_skills.size(), 1u);
    EXPECT_EQ(app.ws.data.ai_merge_skills[0], style);

    Workspace back = saved();
    EXPECT_EQ(Strs(back.data.ai_commit_skills.begin(), back.data.ai_commit_skills.end()), Strs{review});

    // The row's remove button.
    frame();
    Rect name = text_rect("style");
    ASSERT_GT(name.w, 0);
    click(239 + 720 - 16, name.y + name.h / 2);
    frame();
    EXPECT_TRUE(app.ws.data.ai_merge_skills.empty());
    EXPECT_TRUE(app.settings.skills[1].empty());
}

TEST_F(Settings_Prompts, APickedFileJoinsTheListItWasBrowsedFor) {
    const std::string review = skill_dir("skills/picked", "Look for bugs.\n");
    // "Browse…" was clicked while the commit prompt showed, then the user
    // switched to the merge prompt before the picker answered.
    app.settings.browse_kind = Ai_Kind::Commit;
    app.settings.prompt_kind = Ai_Kind::Merge;
    text_buffer_set(app.settings.skill_path, review);
    picker_state().filled = &app.settings.skill_path;
    frame();
    EXPECT_EQ(commit_skills(), Strs{review});
    EXPECT_TRUE(app.ws.data.ai_merge_skills.empty());

    // Leaving the page drops a picker aimed at its input.
    picker_state().target = &app.settings.skill_path;
    settings_section_change(app, Settings_Section::AI);
    EXPECT_EQ(picker_state().target, nullptr);
    EXPECT_TRUE(app.settings.skills[0].empty());
}

// A skill in a folder whose name holds control characters: its name and its
// path are drawn on one line each, the control characters as their pictures.
TEST_F(Settings_Prompts, SkillNamesAndPathsAreShownAsData) {
    const std::string LF = "\xE2\x90\x8A", ESC = "\xE2\x90\x9B", BEL = "\xE2\x90\x87";
    const std::string dir = skill_dir("skills/re\x1b[5mview\nB", "Look for bugs.\n");
    const std::string gone = test_home() + "/skills/gone\x07";
    app.ws.data.ai_commit_skills = _strs_append(app.ws.arena.get(), {}, dir);
    app.ws.data.ai_commit_skills = _strs_append(app.ws.arena.get(), app.ws.data.ai_commit_skills, gone);
    settings_section_change(app, Settings_Section::Keyboard);
    frame();
    settings_section_change(app, Settings_Section::Prompts);
    frame();
    frame();
    EXPECT_TRUE(shows("re" + ESC + "[5mview" + LF + "B"));
    EXPECT_TRUE(shows(test_home() + "/skills/re" + ESC + "[5mview" + LF + "B"));
    EXPECT_TRUE(shows(test_home() + "/skills/gone" + BEL));
    EXPECT_TRUE(shows("Not found"));
    for (const std::string& t : shown())
        for (unsigned char c : t) EXPECT_FALSE(c < 0x20 || c == 0x7F) << testing::PrintToString(t);
}

}  // namespace
}  // namespace brenvik::settings_test
