// The text diff library in one include: line and token interning
// (td_intern.h), Myers edit scripts and match maps (td_myers.h), word diffs
// (td_word.h) and the three-way diff (td_diff3.h). Pure and stateless; every
// result lives in the allocator the caller passes.
#pragma once

#include "editor/core/textdiff/td_diff3.h"
#include "editor/core/textdiff/td_intern.h"
#include "editor/core/textdiff/td_myers.h"
#include "editor/core/textdiff/td_word.h"
