// The AI assistance's shared vocabulary: what a request produces (`Ai_Kind`),
// who answers it (`Ai_Provider`) with the providers' names, and the
// process-wide AI state that the tool search publishes. UI thread only.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "core/types.h"

namespace brenvik {

enum class Ai_Kind : u8 { Commit = 0, Merge = 1 };
std::string_view to_text(Ai_Kind kind);

enum class Ai_Provider : u8 { Device = 0, Claude = 1, Codex = 2 };
std::string_view to_text(Ai_Provider provider);

inline constexpr usize kAiProviders = 3;

// Indexed by `Ai_Provider`: the display names and the executable base names
// (the built-in provider has none).
inline constexpr std::array<std::string_view, kAiProviders> ai_provider_titles = {"Apple Intelligence", "Claude", "Codex"};
inline constexpr std::array<std::string_view, kAiProviders> ai_cli_names = {"", "claude", "codex"};

inline std::string_view ai_provider_title(Ai_Provider p) { return ai_provider_titles[usize(p)]; }
inline std::string_view ai_cli_name(Ai_Provider p) { return ai_cli_names[usize(p)]; }
inline bool ai_is_cli(Ai_Provider p) { return p == Ai_Provider::Claude || p == Ai_Provider::Codex; }

// Created zero at start-up; written by the provider choice and by the tool
// search's completion, read by the views and by every AI run.
struct Ai_State {
    Ai_Provider provider = Ai_Provider::Device;
    // The chosen provider is a command-line tool and its executable was found.
    bool available = false;
    // Indexed by `Ai_Provider`; the `Device` entry stays empty.
    std::array<std::string, kAiProviders> exe;
    // "PATH=" and the cleaned search path: the environment override of every
    // AI tool and merge-tool run. Empty until the first search has finished.
    std::string path_entry;
    bool search_running = false;
    // No provider saved: each finished search takes the first of `claude`
    // and `codex` it found (the built-in provider exists on no platform
    // this runs on), until the user chooses one.
    bool pick_installed = false;
};

Ai_State& ai_state();

// Steady-clock nanoseconds: run start times and elapsed times in the log.
i64 ai_clock_ns();

// True when every byte sequence of the text is well-formed UTF-8 (no
// overlong forms, surrogates or code points past U+10FFFF).
bool ai_utf8_valid(std::string_view text);
// The length of the well-formed sequence at byte `i` (< size), 0 when the
// byte does not begin one.
usize ai_utf8_seq(std::string_view text, usize i);
// The text with every byte that is not part of a well-formed sequence
// replaced by "?".
std::string ai_utf8_fix(std::string_view text);

}  // namespace brenvik
