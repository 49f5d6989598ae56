// The steps of the write operations that the dispatcher (ops.cpp) hands to
// each family's file (ops_*.cpp), and the two helpers they all share. Each
// runs on the Write worker, after the operation's expectation held.
#pragma once

#include <memory_resource>
#include <string>
#include <string_view>

#include "app/repo/ops.h"
#include "git/op_args.h"
#include "git/types.h"

namespace brenvik {

Op_Result _failed(std::pmr::memory_resource* mem, std::string_view error);
// One step: refused fields run nothing and fail; an empty command runs
// nothing and succeeds.
Op_Result _run(const Repo& repo, const Op_Args& a, std::pmr::memory_resource* mem);

// Local changes (ops_changes.cpp).
Op_Result _unstage(const Repo& repo, Op_Fields f, std::pmr::memory_resource* mem, std::pmr::memory_resource* temp);
Op_Result _discard(const Repo& repo, Op& op, const Op_Fields& f, std::pmr::memory_resource* mem,
                   std::pmr::memory_resource* temp);
Op_Result _apply_patch(const Repo& repo, const Op& op, const Op_Fields& f, std::pmr::memory_resource* mem,
                       std::pmr::memory_resource* temp);
Op_Result _write_file(const Repo& repo, const Op& op, std::pmr::memory_resource* mem);
Op_Result _ignore(const Repo& repo, Op& op, std::pmr::memory_resource* mem);
// The message of a Commit or a continue in the bytes git is handed (`data`),
// written from `message` in the repository's commit encoding when it was
// not given as bytes; false, with the refusal as the result, when the
// encoding cannot hold it.
bool _message_bytes(const Repo& repo, Op& op, std::pmr::memory_resource* mem);
Op_Result _commit(const Repo& repo, Op& op, Op_Fields f, std::pmr::memory_resource* mem);

// The stash (ops_stash.cpp).
Op_Result _stash_push(const Repo& repo, Op& op, const Op_Fields& f, std::pmr::memory_resource* mem,
                      std::pmr::memory_resource* temp);
Op_Result _apply_autostash(const Repo& repo, const Op& op, std::pmr::memory_resource* mem,
                           std::pmr::memory_resource* temp);

// Branches and refs (ops_branches.cpp).
std::string_view _merge_message(const Repo& repo, std::string_view target, std::pmr::memory_resource* mem,
                                std::pmr::memory_resource* temp, std::string_view* refused);
std::string_view _unmerged_name(const Repo& repo, const Op& op, std::pmr::memory_resource* mem,
                                std::pmr::memory_resource* temp);

// An operation in progress (ops_sequence.cpp).
std::string_view _am_stopped_text(const Op_Result& r, std::pmr::memory_resource* mem);
Op_Result _continue(const Repo& repo, Op& op, Op_Fields f, std::pmr::memory_resource* mem,
                    std::pmr::memory_resource* temp);
// A continue or abort of a merge, cherry-pick or revert whose stopped step
// was committed already (git ended in the hook after it): finished as git
// would, with the outcome said; `applies` is set then, and nothing runs
// otherwise.
Op_Result _step_already_done(const Repo& repo, Op& op, bool* applies, std::pmr::memory_resource* mem,
                             std::pmr::memory_resource* temp);

// What a stopped write did (ops_outcome.cpp). Taken on the Write worker
// just before git runs: HEAD, its log's length and the run's own
// GIT_REFLOG_ACTION, with what each kind's evidence needs.
struct Op_Trace {
    Write_Mark mark;
    std::string theirs;           // Merge: the commit merged
    std::string target_id;        // Reset: the target; Create_Branch: the start point
    std::string ref_id;           // Create_Branch, Create_Tag: the ref before (empty: none); Rename_Branch: the old commit
    std::string stash_top;        // Stash_Push: refs/stash before
    std::string amended_parents;  // Commit with amend: HEAD's parents, blank-separated
};
// Nothing for the kinds no stop leaves anything of their own to tell by.
void _op_trace_before(const Repo& repo, const Op& op, Op_Trace* t, std::pmr::memory_resource* temp);
// After a stop: sets `done_before_stop`, `stop_note` and `kept_set_aside`,
// finishing or putting back what git left half-way.
void _op_outcome(const Repo& repo, Op& op, const Op_Trace& t, std::pmr::memory_resource* mem,
                 std::pmr::memory_resource* temp);

}  // namespace brenvik
