// The merge-tool probe: a read job that asks git which merge tools it knows
// and which of them are installed ("mergetool --tool-help") and which tool
// its configuration picks, published on the UI thread for the settings page.
// Only one probe runs at a time; a finished probe replaces the last as a whole.
#include <new>

#include "app/ai/types.h"
#include "app/app.h"
#include "app/mergetool/mergetool.h"
#include "app/repo/jobs.h"
#include "app/tab.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "git/cmd.h"
#include "git/tools.h"

namespace brenvik {
namespace {

// git with the probe's environment: inside the job's repository when it has
// one, else outside any repository (so only the user's own configuration
// counts).
Process_Result _run_git(Job* job, std::span<const std::string_view> args) {
    auto* r = static_cast<Merge_Tools_Result*>(job->payload);
    std::pmr::memory_resource* mem = job_mem(job);
    Arg_List argv(mem);
    if (!job->repo.root.empty()) {
        argv = build_argv(job->repo, args, mem);
    } else {
        argv.reserve(args.size() + 1);
        argv.push_back("git");
        argv.insert(argv.end(), args.begin(), args.end());
    }
    Process_Options po;
    // Outside any repository, wherever this program was started from.
    if (job->repo.root.empty()) po.dir = "/";
    po.args = argv;
    po.env = r->environment;
    po.stderr_mode = Stderr_Mode::Pipe;
    return _run(po, mem);
}

}  // namespace

Merge_Tools_State& merge_tools_state() {
    static Merge_Tools_State state;
    return state;
}

void merge_tools_refresh(App& app) {
    Merge_Tools_State& st = merge_tools_state();
    if (st.running) return;
    const Tab* tab = app.tab;
    const bool open = tab && tab->opened;
    Job* job = job_new(open ? &tab->repo : nullptr, open ? tab->generation : 0, _merge_tools_work, _merge_tools_done);
    if (!job) return;
    // No owner: the result is the application's, and the flag must clear
    // even when the tab closes meanwhile.
    job->owner = 0;
    std::pmr::memory_resource* mem = job_mem(job);
    auto* r = new (mem->allocate(sizeof(Merge_Tools_Result), alignof(Merge_Tools_Result)))
        Merge_Tools_Result{.path_entry = {},
                           .environment = std::pmr::vector<std::string_view>(mem),
                           .tools = std::pmr::vector<Merge_Tool_Info>(mem),
                           .configured_tool = {}};
    r->path_entry = arena_copy(mem, ai_state().path_entry);
    for (const std::string& e : merge_tool_env()) r->environment.push_back(arena_copy(mem, e));
    r->tools.reserve(32);
    job->payload = r;
    st.running = true;
    job_push(Job_Queue_Kind::Read, job);
}

void _merge_tools_work(Job* job) {
    auto* r = static_cast<Merge_Tools_Result*>(job->payload);
    const std::string_view help[] = {"mergetool", "--tool-help"};
    Process_Result h = _run_git(job, help);
    // A failing git still prints nothing parseable: the list stays empty.
    r->tools = parse_tool_help(h.stdout, job_mem(job));

    const std::string_view gui[] = {"config", "--get", "merge.guitool"};
    Process_Result c = _run_git(job, gui);
    if (!c.ok || trim(c.stdout).empty()) {
        const std::string_view tool[] = {"config", "--get", "merge.tool"};
        c = _run_git(job, tool);
    }
    r->configured_tool = c.ok ? trim(c.stdout) : std::string_view();
}

void _merge_tools_done(Job* job) {
    auto* r = static_cast<Merge_Tools_Result*>(job->payload);
    Merge_Tools_State& st = merge_tools_state();
    st.running = false;
    st.finished = true;
    // The published views point into this job's memory, which replaces the
    // previous probe's.
    st.memory = std::move(job->arena);
    job->keep_arena = true;
    st.tools = r->tools;
    st.configured_tool = r->configured_tool;
    st.path_entry = r->path_entry;
    logf(Log_Level::Debug, "mergetool", "probe: %d tools, configured %q", i64(r->tools.size()), r->configured_tool);
}

}  // namespace brenvik
