// Choosing the AI provider and finding the AI command-line tools: the
// background search that cleans PATH down to its absolute entries and finds
// `claude` and `codex` there, and the provider choice at start-up and from
// the settings. The results live in `ai_state()`.
#pragma once

#include <array>
#include <memory_resource>
#include <string>
#include <string_view>

#include "app/ai/types.h"

namespace brenvik {

struct App;
struct Job;

// The search job's payload and result, in the job's own memory.
struct Ai_Cli_Search {
    Ai_Provider provider = Ai_Provider::Device;  // chosen when the search was queued
    std::string_view path_value;                 // PATH as read when queued
    std::string_view clean_path;
    std::array<std::string_view, kAiProviders> exe{};
};

// Start-up, after the workspace is loaded: clears the search state and the
// running list, chooses the provider from the workspace's `ai_provider`
// ("claude", "codex", the empty text none saved, anything else the built-in
// one) and queues the tool search for a command-line provider, for none
// saved (the search then takes the first tool it finds) or when a merge tool
// is configured.
void ai_init(App& app);

// Queues a search unless one is queued or running (UI thread).
void ai_cli_refresh();

// PATH split at ":", only entries that begin with "/", first appearance kept,
// joined with ":".
std::string ai_cli_clean_path(std::string_view path_value);

// Fills the cleaned PATH and the executables of `Claude` and `Codex` from
// `path_value`: the first `<dir>/claude` (`codex`) that is a regular file we
// may execute. Worker thread; `mem` holds the texts.
void ai_cli_find(Ai_Cli_Search& search, std::string_view path_value, std::pmr::memory_resource* mem);

void _ai_cli_search_work(Job* job);
void _ai_cli_search_done(Job* job);

// The settings' provider change: every tab's AI request is cancelled (each
// tab current for its call) and its suggestion slots emptied, the provider
// and the workspace's `ai_provider` change ("off" for the built-in one, which
// is kept as a choice), the availability is recomputed and a search is
// queued.
void ai_provider_switch(App& app, Ai_Provider provider);

// Whether the chosen provider can be used now (recomputed from `ai_state()`).
void ai_update_available();

}  // namespace brenvik
