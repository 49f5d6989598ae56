// Fuzzes the porcelain parsers (status, refs, stashes, remotes, unmerged
// stages, commit files and details, progress, "MERGE_MSG", tool help): no
// crash, and every text of a record is a view inside the input or an arena
// copy, never a read outside either.
#include <cstdlib>
#include <string_view>

#include "core/arena.h"
#include "git/parse_misc.h"
#include "git/parse_refs.h"
#include "git/parse_status.h"
#include "git/tools.h"

namespace brenvik {
namespace {

struct Checker {
    std::string_view input;
    usize bytes = 0;

    // A view into the input must lie wholly inside it.
    void in_input(std::string_view v) {
        if (v.empty()) return;
        const char* b = input.data();
        const char* e = b + input.size();
        if (v.data() < b || v.data() + v.size() > e) std::abort();
        bytes += static_cast<u8>(v.back());
    }
};

}  // namespace
}  // namespace brenvik

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, size_t size) {
    using namespace brenvik;
    std::string_view in(reinterpret_cast<const char*>(data), size);
    Arena_Ptr arena = arena_new(64 * 1024);
    Checker c{in};

    Status_Parse s = parse_status(in, arena.get());
    c.in_input(s.head);
    c.in_input(s.upstream);
    for (const Status_Entry& e : s.entries) {
        c.in_input(e.path);
        c.in_input(e.orig_path);
        c.in_input(e.fields);
    }
    for (const Ref_Entry& r : parse_refs(in, arena.get())) {
        c.in_input(r.name);
        c.in_input(r.upstream);
        c.in_input(r.symref);
        if (r.kind != Ref_Kind::Stash) c.in_input(r.short_name);
    }
    for (const Stash_Entry& e : parse_stash_list(in, arena.get())) c.in_input(e.subject);
    for (const Remote_Entry& e : parse_remotes(in, arena.get())) {
        c.in_input(e.name);
        c.in_input(e.fetch_url);
        c.in_input(e.push_url);
        for (std::string_view u : e.push_urls) c.in_input(u);
    }
    for (const Unmerged_Entry& e : parse_ls_files_u(in, arena.get())) {
        c.in_input(e.mode);
        c.in_input(e.path);
    }
    for (const Commit_File& f : parse_name_status(in, arena.get())) {
        c.in_input(f.path);
        c.in_input(f.old_path);
    }
    Commit_Detail_Parse d = parse_commit_detail(in, arena.get());
    if (d.ok) {
        c.in_input(d.detail.author_name);
        c.in_input(d.detail.message);
    }
    Progress_Parse p = parse_progress(in);
    c.in_input(p.progress.phase);
    for (std::string_view path : parse_merge_msg_conflicts(in, arena.get()))
        if (path.empty()) std::abort();
    for (const Merge_Tool_Info& t : parse_tool_help(in, arena.get())) {
        if (t.name.empty()) std::abort();
        c.in_input(t.description);
    }
    return 0;
}
