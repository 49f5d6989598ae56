// The smaller listings of git: stashes, remotes, unmerged index stages, the
// conflict list of "MERGE_MSG", progress lines, the files and details of one
// commit. Each parser skips what does not have the expected shape.
#pragma once

#include <memory_resource>
#include <string_view>
#include <vector>

#include "git/diff.h"
#include "git/types.h"

namespace brenvik {

// The text before the next NUL; `text` moves past it. False on an empty text.
bool next_z_record(std::string_view* text, std::string_view* record);

inline constexpr std::string_view kStashFormat = "--format=%gd%x1f%H%x1f%ct%x1f%gs";
// UTF-8 whatever output encoding the user set for logs: the subjects are
// shown as text, and the framing bytes stay single bytes.
inline constexpr std::string_view kStashArgs[] = {"stash", "list", "-z", "--encoding=UTF-8", kStashFormat};
// Every setting of every remote, each as its name, a line feed and its
// value, ended by a NUL: the configured URLs as they are, whatever they hold.
inline constexpr std::string_view kRemoteArgs[] = {"config", "--null", "--get-regexp", "^remote\\."};

// "stash list -z" with `kStashFormat`.
std::pmr::vector<Stash_Entry> parse_stash_list(std::string_view output, std::pmr::memory_resource* mem);
// `kRemoteArgs`: one entry per remote that has any setting
// ("remote.<name>.<key>"), sorted by name as git lists them, with its "url"
// and "pushurl" values in the order of the settings.
std::pmr::vector<Remote_Entry> parse_remotes(std::string_view output, std::pmr::memory_resource* mem);
// The prefix of git's comment lines in `message` as a commit takes it: the
// core.commentChar setting (`setting`; empty when unset: "#"), or, for
// "auto", the first of "#;@!$%^&|:" that starts no line of the message.
std::string_view comment_prefix(std::string_view setting, std::string_view message);
// The lines of `text` that are not git's comments under `prefix` (the
// prefix alone, or followed by a blank or a tab, as git writes its own),
// each ended by one line feed, a carriage return before it dropped; nothing
// from a scissors line on. A line of the message that merely starts with
// the prefix ("#42 in the tracker") is kept.
std::string message_without_comments(std::string_view text, std::string_view prefix);
// The paths of the last "Conflicts:" section, each copied into `mem`.
std::pmr::vector<std::string_view> parse_merge_msg_conflicts(std::string_view text, std::pmr::memory_resource* mem);
// "ls-files -u -z": mode, id, stage and path of each stage.
std::pmr::vector<Unmerged_Entry> parse_ls_files_u(std::string_view output, std::pmr::memory_resource* mem);

struct Progress_Parse {
    Progress progress;
    bool found = false;
};
// The last progress line of a chunk of git's standard error.
Progress_Parse parse_progress(std::string_view chunk);

// One file changed by a commit.
struct Commit_File {
    Diff_Status status = Diff_Status::Modified;
    std::string_view path;
    std::string_view old_path;  // renamed and copied files only
    i64 similarity = 0;
};
// "diff-tree -r -z --name-status" records.
std::pmr::vector<Commit_File> parse_name_status(std::string_view output, std::pmr::memory_resource* mem);

inline constexpr std::string_view kCommitDetailFormat =
    "--format=%H%x00%P%x00%an%x00%ae%x00%at%x00%cn%x00%ce%x00%ct%x00%B";

struct Commit_Detail {
    Object_Id id;
    std::pmr::vector<Object_Id> parents;
    std::string_view author_name;
    std::string_view author_email;
    i64 author_time = 0;
    bool has_author_time = false;  // git gave a time it could read
    std::string_view committer_name;
    std::string_view committer_email;
    i64 commit_time = 0;
    std::string_view message;  // trailing line feeds removed
};
struct Commit_Detail_Parse {
    Commit_Detail detail;
    bool ok = false;
    std::string_view error;  // "could not parse commit"
};
// "show -s -z" with `kCommitDetailFormat`.
Commit_Detail_Parse parse_commit_detail(std::string_view output, std::pmr::memory_resource* mem);

}  // namespace brenvik
