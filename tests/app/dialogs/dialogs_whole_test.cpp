// A dialog acts on the whole of what it names, however long: a path or a
// branch name longer than a text field holds is drawn cut, but git is handed
// all of it, and a field never starts with a cut name in it. The fixtures
// are built so that the cut text names something else: a folder of tracked
// files, another branch.
#include <gtest/gtest.h>

#include "app/tab.h"
#include "dialog_fixture.h"

namespace brenvik::dialog_test {
namespace {

// 255 + 1 + 255 + 1 bytes: a folder whose path is exactly 512 bytes long.
const std::string kFolder = std::string(255, 'a') + "/" + std::string(255, 'b') + "/";

// A branch whose first 512 bytes are the whole name of another branch.
const std::string kShort = std::string(250, 'x') + "/" + std::string(250, 'y') + "/" + std::string(10, 'z');
const std::string kLong = kShort + "-long";

std::string branches(const Git_Repo& repo) { return repo.git("for-each-ref --format='%(refname:short)' refs/heads"); }

TEST_F(Dialog_Test, DiscardOfALongPathDiscardsThatFile) {
    ASSERT_EQ(kFolder.size(), 512u);
    Git_Repo repo;
    repo.commit_file(kFolder + "t.txt", "t\n", "base");
    repo.write(kFolder + "t.txt", "mine\n");
    const std::string untracked = kFolder + std::string(22, 'c');
    ASSERT_EQ(untracked.size(), 534u);
    repo.write(untracked, "junk\n");
    Tab* tab = open_repo(repo);

    open(Dialog_Kind::Discard, untracked);
    key(Key::Enter);
    EXPECT_EQ(finish(tab), "ok: Discarded\n");
    EXPECT_FALSE(testkit::file_exists(repo.join(untracked)));
    EXPECT_EQ(repo.read(kFolder + "t.txt"), "mine\n") << "the tracked file's edits stay";
}

TEST_F(Dialog_Test, DeletingALongBranchDeletesThatBranch) {
    ASSERT_EQ(kShort.size(), 512u);
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.git("branch " + testkit::shq(kShort));
    repo.git("branch " + testkit::shq(kLong));
    Tab* tab = open_repo(repo);

    open(Dialog_Kind::Delete_Branch, kLong);
    EXPECT_TRUE(click("Force (branch is not merged)"));
    EXPECT_TRUE(click("Delete"));
    finish(tab);
    EXPECT_EQ(branches(repo), "main\n" + kShort + "\n");
}

// The field cannot hold the old name: it starts empty rather than with the
// first 512 bytes of it, which would read as the whole name.
TEST_F(Dialog_Test, RenamingALongBranchRenamesThatBranch) {
    Git_Repo repo;
    repo.commit_file("a.txt", "a\n", "base");
    repo.git("branch " + testkit::shq(kShort));
    repo.git("branch " + testkit::shq(kLong));
    Tab* tab = open_repo(repo);

    open(Dialog_Kind::Rename_Branch, kLong);
    EXPECT_EQ(text_buffer_string(app.dialog.input), "");
    type("renamed");
    key(Key::Enter);
    EXPECT_EQ(finish(tab), "ok: Renamed to renamed\n");
    EXPECT_EQ(branches(repo), "main\nrenamed\n" + kShort + "\n");
}

}  // namespace
}  // namespace brenvik::dialog_test
