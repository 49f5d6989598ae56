// What the views, dialogs and resolver do when the repository model reports:
// the procedures they install into the model's completions.
#pragma once

namespace brenvik {

// Installs them (application start, before any tab opens).
void model_completions_install();

}  // namespace brenvik
