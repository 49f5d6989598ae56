// The quit callback that ends running AI tools. Minimal application for
// now: no AI tool is ever started yet, so there is nothing to end.
#include "app/ai_cli.h"

#include "app/app.h"

namespace brenvik {

void ai_cli_kill_all(void*) {
    if (!app_ready()) return;
}

}  // namespace brenvik
