// The word tokenizer and the word diff. Scratch arrays live in a small stack
// arena that spills into the caller's allocator, so a typical line pair costs
// no allocation beyond its two result lists.
#include "editor/core/textdiff/td_word.h"

#include <algorithm>
#include <array>

#include "editor/core/textdiff/td_intern.h"
#include "editor/core/textdiff/td_myers.h"

namespace brenvik {
namespace {

// The class decides how far a token reaches: Word and Blank bytes extend over a run of their own
// class, while a Punct byte ends its token at once.
enum class Byte_Class : u8 { Punct, Word, Blank };

constexpr std::array<Byte_Class, 256> kClasses = [] {
    std::array<Byte_Class, 256> t{};
    for (int c = 0; c < 256; ++c) {
        bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c >= 0x80;
        t[static_cast<usize>(c)] = word ? Byte_Class::Word : (c == ' ' || c == '\t') ? Byte_Class::Blank : Byte_Class::Punct;
    }
    return t;
}();

// The cast to u8 matters where char is signed: a UTF-8 byte such as 0xC3 would otherwise become a
// negative index into the table.
Byte_Class _class_of(char c) { return kClasses[static_cast<u8>(c)]; }

// Compares with the last range only, so ranges must arrive in ascending order. Adding [2, 5) and
// then [5, 6) leaves [2, 6); a following [7, 8) starts a new range.
void _add_range(std::pmr::vector<Byte_Range>* list, i64 start, i64 end) {
    if (!list->empty() && list->back().end == start) {
        list->back().end = end;
        return;
    }
    list->push_back({start, end});
}

// `offsets` must hold at least the closing length, or size() - 1 would wrap around. Both lines go
// through the same Interner, since ids from two separate ones could not be compared.
std::pmr::vector<u32> _intern_tokens(Interner* in, std::string_view line, const std::pmr::vector<i64>& offsets,
                                     std::pmr::memory_resource* mem) {
    std::pmr::vector<u32> ids(mem);
    ids.reserve(offsets.size() - 1);
    for (usize k = 0; k + 1 < offsets.size(); ++k)
        ids.push_back(intern(in, line.substr(static_cast<usize>(offsets[k]), static_cast<usize>(offsets[k + 1] - offsets[k]))));
    return ids;
}

}  // namespace

std::pmr::vector<i64> tokenize(std::string_view line, std::pmr::memory_resource* mem) {
    std::pmr::vector<i64> offsets(mem);
    offsets.reserve(line.size() / 3 + 2);
    const usize n = line.size();
    usize i = 0;
    while (i < n) {
        offsets.push_back(static_cast<i64>(i));
        Byte_Class cls = _class_of(line[i]);
        ++i;
        if (cls == Byte_Class::Punct) continue;
        while (i < n && _class_of(line[i]) == cls) ++i;
    }
    // Closes the last token, so "foo  (x)" with two blanks gives {0, 3, 5, 6, 7, 8}.
    offsets.push_back(static_cast<i64>(n));
    return offsets;
}

Word_Diff word_diff(std::string_view old_line, std::string_view new_line, std::pmr::memory_resource* mem) {
    Word_Diff result{std::pmr::vector<Byte_Range>(mem), std::pmr::vector<Byte_Range>(mem), 0};
    result.old_ranges.reserve(4);
    result.new_ranges.reserve(4);

    // Everything below dies with this arena; the first 16 KiB sit on the stack.
    alignas(std::max_align_t) std::byte stack[16384];
    // Declared before the containers that draw on it, so it is destroyed after them. The result
    // lists use `mem` directly because they outlive it.
    std::pmr::monotonic_buffer_resource scratch(stack, sizeof stack, mem);

    std::pmr::vector<i64> old_tokens = tokenize(old_line, &scratch);
    std::pmr::vector<i64> new_tokens = tokenize(new_line, &scratch);
    const usize old_count = old_tokens.size() - 1, new_count = new_tokens.size() - 1;
    Interner in = interner_init(static_cast<i64>(std::max<usize>(16, old_count + new_count)), &scratch);
    std::pmr::vector<u32> old_ids = _intern_tokens(&in, old_line, old_tokens, &scratch);
    std::pmr::vector<u32> new_ids = _intern_tokens(&in, new_line, new_tokens, &scratch);
    Edit_Script script = myers(old_ids, new_ids, kMyersCapWord, &scratch);

    // i and j are token indices, turned into byte offsets through the token lists. For "a b"
    // against "a c" the script keeps two tokens, then deletes and inserts one: `unchanged` is 2
    // and each side gets the range [2, 3).
    usize i = 0, j = 0;
    for (Edit_Op op : script) {
        switch (op) {
        case Edit_Op::Equal:
            result.unchanged += old_tokens[i + 1] - old_tokens[i];
            ++i, ++j;
            break;
        case Edit_Op::Delete:
            // An Insert between two Deletes leaves i alone, so the old ranges still touch and
            // join; an Equal moves i on and separates them.
            _add_range(&result.old_ranges, old_tokens[i], old_tokens[i + 1]);
            ++i;
            break;
        case Edit_Op::Insert:
            _add_range(&result.new_ranges, new_tokens[j], new_tokens[j + 1]);
            ++j;
            break;
        }
    }
    return result;
}

}  // namespace brenvik
