// The provider choice and the background search for the AI tools. Only
// absolute PATH entries are searched (a "." or relative entry would let a
// repository's own `claude` run), and only regular files we may execute
// count. Results are published on the UI thread by the search's completion.
#include "app/ai/discovery.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <optional>
#include <vector>

#include "app/ai/debug.h"
#include "app/ai/run.h"
#include "app/app.h"
#include "app/repo/jobs.h"
#include "app/resolve/merge_view.h"
#include "app/tab.h"
#include "core/arena.h"
#include "editor/core/elog/log.h"

namespace brenvik {

namespace {

std::optional<std::string> g_search_path;  // tests only

constexpr usize kLogPathMax = 700;

bool _is_executable_file(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

std::string _path_value() {
    if (g_search_path) return *g_search_path;
    const char* p = std::getenv("PATH");
    return p ? std::string(p) : std::string();
}

template <class F>
void _for_entries(std::string_view list, F&& entry) {
    usize i = 0;
    while (i <= list.size()) {
        usize colon = list.find(':', i);
        if (colon == std::string_view::npos) colon = list.size();
        entry(list.substr(i, colon - i));
        i = colon + 1;
    }
}

}  // namespace

std::string ai_cli_clean_path(std::string_view path_value) {
    std::vector<std::string_view> kept;
    _for_entries(path_value, [&](std::string_view e) {
        if (!e.starts_with('/')) return;  // empty and relative entries
        for (std::string_view k : kept)
            if (k == e) return;
        kept.push_back(e);
    });
    std::string out;
    for (usize i = 0; i < kept.size(); ++i) {
        if (i > 0) out += ':';
        out += kept[i];
    }
    return out;
}

void ai_cli_find(Ai_Cli_Search& search, std::string_view path_value, std::pmr::memory_resource* mem) {
    std::string clean = ai_cli_clean_path(path_value);
    search.clean_path = arena_copy(mem, clean);
    for (Ai_Provider p : {Ai_Provider::Claude, Ai_Provider::Codex}) {
        search.exe[usize(p)] = {};
        if (clean.empty()) continue;
        bool found = false;
        _for_entries(clean, [&](std::string_view dir) {
            if (found) return;
            std::string candidate(dir);
            candidate += '/';
            candidate += ai_cli_name(p);
            if (!_is_executable_file(candidate)) return;
            search.exe[usize(p)] = arena_copy(mem, candidate);
            found = true;
        });
    }
}

void _ai_cli_search_work(Job* job) {
    auto* search = static_cast<Ai_Cli_Search*>(job->payload);
    ai_cli_find(*search, search->path_value, job_mem(job));
}

void _ai_cli_search_done(Job* job) {
    auto* search = static_cast<Ai_Cli_Search*>(job->payload);
    Ai_State& s = ai_state();
    s.search_running = false;
    s.path_entry = "PATH=";
    s.path_entry += search->clean_path;
    for (usize i = 0; i < kAiProviders; ++i) s.exe[i] = std::string(search->exe[i]);
    logf(Log_Level::Info, "ai", "CLI search: shell %s, claude %q, codex %q, PATH %s", "answered",
         s.exe[usize(Ai_Provider::Claude)], s.exe[usize(Ai_Provider::Codex)],
         log_clip(search->clean_path, kLogPathMax));
    if (s.pick_installed) {
        s.provider = !s.exe[usize(Ai_Provider::Claude)].empty()  ? Ai_Provider::Claude
                     : !s.exe[usize(Ai_Provider::Codex)].empty() ? Ai_Provider::Codex
                                                                 : Ai_Provider::Device;
        logf(Log_Level::Debug, "ai", "no provider saved: %s", ai_provider_title(s.provider));
    }
    ai_update_available();
    if (!ai_is_cli(s.provider)) return;
    // The user switched while this search ran, to a tool it did not find.
    if (s.provider != search->provider && s.exe[usize(s.provider)].empty()) ai_cli_refresh();
}

void ai_cli_refresh() {
    Ai_State& s = ai_state();
    if (s.search_running) return;
    Job* job = job_new(nullptr, 0, _ai_cli_search_work, _ai_cli_search_done);
    if (!job) return;
    // No owner: the completion must run even when the current tab closes,
    // or the search would count as running for ever.
    job->owner = 0;
    std::pmr::memory_resource* mem = job_mem(job);
    auto* search = new (mem->allocate(sizeof(Ai_Cli_Search), alignof(Ai_Cli_Search))) Ai_Cli_Search{};
    search->provider = s.provider;
    search->path_value = arena_copy(mem, _path_value());
    job->payload = search;
    s.search_running = true;
    job_push(Job_Queue_Kind::Read, job);
}

void ai_update_available() {
    Ai_State& s = ai_state();
    s.available = ai_is_cli(s.provider) && !s.exe[usize(s.provider)].empty();
}

void ai_init(App& app) {
    Ai_State& s = ai_state();
    s.available = false;
    s.search_running = false;
    _ai_running_clear();
    std::string_view chosen = app.ws.data.ai_provider;
    s.provider = chosen == "claude" ? Ai_Provider::Claude : chosen == "codex" ? Ai_Provider::Codex : Ai_Provider::Device;
    // Nothing saved is no choice: the search picks a tool that is there.
    // Any other text is kept as the choice it names ("off" among them).
    s.pick_installed = chosen.empty();
    logf(Log_Level::Debug, "ai", "provider %s", s.pick_installed ? "not saved" : ai_provider_title(s.provider));
    if (ai_is_cli(s.provider) || s.pick_installed) ai_cli_refresh();
    // Merge-tool runs take the cleaned PATH too.
    if (!app.ws.data.merge_tool.empty()) ai_cli_refresh();
}

void ai_provider_switch(App& app, Ai_Provider provider) {
    Tab* previous = app.tab;
    for (Tab* tab : app.tabs) {
        app.tab = tab;
        ai_cancel(app);
        // Suggestions of the old provider go, ready ones included.
        if (tab->merge)
            for (Ai_Suggestion& slot : tab->merge->suggestions) slot = Ai_Suggestion{};
    }
    app.tab = previous;
    Ai_State& s = ai_state();
    s.provider = provider;
    s.pick_installed = false;
    // Off is saved as a word of its own: the empty text means no choice.
    ws_set_ai_provider(app.ws, provider == Ai_Provider::Claude  ? "claude"
                               : provider == Ai_Provider::Codex ? "codex"
                                                                : "off");
    ai_update_available();
    ai_cli_refresh();
}

void ai_debug_set_search_path(std::optional<std::string> path_value) { g_search_path = std::move(path_value); }

}  // namespace brenvik
