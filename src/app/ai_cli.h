// Ending the AI command-line tools: the window's quit callback.
#pragma once

namespace brenvik {

// Kills every running AI tool once the application is ready; nothing before.
void ai_cli_kill_all(void* user);

}  // namespace brenvik
