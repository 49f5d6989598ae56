// The structural rope check used after every step of the differential tests.
#include "rope_check.h"

#include <algorithm>

#include "core/format.h"

namespace brenvik::testing_rope {

namespace {

// Checks a rope depth first, each node before its children, and reports the first broken invariant
// as text, or an empty string if none is found. Internal nodes are compared only with the totals
// cached in their direct children, and leaves with their own bytes, so one pass covers the tree. A
// running offset grows by each leaf's length and tells where a bad node lies.
struct Walk {
    std::string problems;
    i64 offset = 0;

    void fail(std::string_view what, const Rope_Node* n) {
        if (problems.empty()) problems = format("%s (node at text offset %d, length %d)", what, offset, n->length);
    }

    void visit(const Rope_Node* n) {
        if (!problems.empty()) return;
        if (!n->is_internal) {
            if (n->text.length != n->length) fail("leaf buffer length differs from node length", n);
            if (n->length > kRopeLeafMax) fail("leaf holds more than 512 bytes", n);
            if (n->text.capacity < std::max<i64>(kRopeLeafMax, n->length)) fail("leaf buffer too small", n);
            if (!n->text.data) fail("leaf without a buffer", n);
            if (n->height != 1 && !(n->height == 0 && n->length == 0)) fail("leaf height", n);
            if (n->text.data && std::count(n->text.data, n->text.data + n->length, '\n') != n->newlines)
                fail("leaf newline count", n);
            offset += n->length;
            return;
        }
        // A failure does not return, so the checks below still run and count a missing child as
        // zero.
        if (!n->left || !n->right) fail("internal node with a missing child", n);
        i64 hl = n->left ? n->left->height : 0, hr = n->right ? n->right->height : 0;
        if (n->height != std::max(hl, hr) + 1) fail("height is not the taller child's plus one", n);
        if (hl - hr > 1 || hr - hl > 1) fail("children differ in height by more than 1", n);
        i64 len = (n->left ? n->left->length : 0) + (n->right ? n->right->length : 0);
        i64 nl = (n->left ? n->left->newlines : 0) + (n->right ? n->right->newlines : 0);
        if (len != n->length) fail("length is not the children's sum", n);
        if (nl != n->newlines) fail("newlines is not the children's sum", n);
        // Left goes before right so that the offset counts the text in order.
        if (n->left) visit(n->left);
        if (n->right) visit(n->right);
    }
};

}  // namespace

std::string rope_problems(const Rope_Node* root) {
    if (!root) return {};
    Walk w;
    w.visit(root);
    return w.problems;
}

std::string rope_string(const Rope_Node* root) {
    std::string out(usize(rope_length(root)), '\0');
    // Sized from the cached length, then cut to what was copied, so a short copy shows as a
    // shorter string.
    i64 n = rope_copy(root, 0, i64(out.size()), {out.data(), out.size()});
    out.resize(usize(n));
    return out;
}

}  // namespace brenvik::testing_rope
