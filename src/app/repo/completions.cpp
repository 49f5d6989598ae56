// The installed completions of the repository model.
#include "app/repo/completions.h"

namespace brenvik {
namespace {
Model_Completions g_completions;
}  // namespace

void model_completions_set(const Model_Completions& completions) { g_completions = completions; }

const Model_Completions& model_completions() { return g_completions; }

}  // namespace brenvik
