// Helpers shared by the merge document tests: documents that free
// themselves, texts read back into std::string, and the invariants every
// document must keep after any operation.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/arena.h"
#include "merge/merge_doc.h"

namespace brenvik::merge_test {

// With this deleter a Doc_Ptr hands its document to doc_destroy when it goes out of scope, also
// when a failed ASSERT leaves a test early.
struct Doc_Deleter {
    void operator()(Merge_Doc* doc) const { doc_destroy(doc); }
};
using Doc_Ptr = std::unique_ptr<Merge_Doc, Doc_Deleter>;

// EXPECT rather than ASSERT, as gtest's fatal checks need a void function; a null document is
// reported here and still returned.
inline Doc_Ptr make_doc(std::string_view base, std::string_view ours, std::string_view theirs) {
    Doc_Ptr doc(doc_create("file.txt", base, ours, theirs));
    EXPECT_NE(doc, nullptr);
    return doc;
}

inline std::string output(const Merge_Doc* doc, bool* resolved = nullptr) {
    std::pmr::monotonic_buffer_resource mem;
    // `mem` ends with this call, so the text is copied into a string of its own before returning.
    Doc_Output out = doc_output(doc, &mem);
    if (resolved) *resolved = out.resolved;
    return std::string(out.text);
}

inline std::string result(const Merge_Doc* doc) {
    std::pmr::monotonic_buffer_resource mem;
    return std::string(doc_result_text(doc, &mem));
}

inline std::string region_text(const Merge_Doc* doc, i64 index) {
    const Region& r = doc->regions[usize(index)];
    // Offsets are bytes into the whole result, end exclusive, so an open conflict gives an empty
    // string.
    return result(doc).substr(usize(r.output_start), usize(r.output_end - r.output_start));
}

inline std::vector<bool> picks(const Region& r) { return {r.picks.begin(), r.picks.end()}; }

// Counts by kind, whatever the resolution. `nth` drops only at conflicts: with conflicts at
// regions 1 and 4, nth 1 gives 4 and nth 2 gives -1.
inline i64 conflict_index(const Merge_Doc* doc, int nth = 0) {
    for (usize i = 0; i < doc->regions.size(); ++i)
        if (doc->regions[i].kind == Hunk_Kind::Conflict && nth-- == 0) return i64(i);
    return -1;
}

// Regions tile the result and the three sides; open conflicts are empty.
inline void expect_invariants(const Merge_Doc* doc) {
    ASSERT_FALSE(doc->regions.empty());
    // Each holds where the previous region ended. The next must start right there, so a gap or an
    // overlap fails: after base_end 3, only base_start 3 passes.
    i64 at = 0, base = 0, ours = 0, theirs = 0;
    for (const Region& r : doc->regions) {
        EXPECT_EQ(r.output_start, at);
        EXPECT_LE(r.output_start, r.output_end);
        EXPECT_EQ(r.base_start, base);
        EXPECT_EQ(r.ours_start, ours);
        EXPECT_EQ(r.theirs_start, theirs);
        if (r.resolution == Resolution::Unresolved) {
            EXPECT_EQ(r.output_start, r.output_end);
        }
        at = r.output_end;
        base = r.base_end;
        ours = r.ours_end;
        theirs = r.theirs_end;
    }
    // The loop alone would miss lines or bytes left over after the last region; these compare its
    // ends with the full lengths.
    EXPECT_EQ(at, doc_length(doc));
    EXPECT_EQ(base, i64(doc->sides[0].lines.size()));
    EXPECT_EQ(ours, i64(doc->sides[1].lines.size()));
    EXPECT_EQ(theirs, i64(doc->sides[2].lines.size()));
}

}  // namespace brenvik::merge_test
