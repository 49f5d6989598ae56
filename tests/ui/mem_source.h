// A Text_Source over a plain std::string for the editor tests: lines are
// found by scanning, every returned line is copied into the caller's
// temporary memory (as a real source does), and the calls the widget makes
// are counted so tests can check what a read-only source receives.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>

#include "core/arena.h"
#include "editor/core/buffer/text_source.h"

namespace brenvik::test {

struct Mem_Text {
    std::string text;
    std::string newline;  // handed to the source; empty means "\n"
    bool read_only = false, wrap = false, tab_inserts = false, line_numbers = false;
    std::vector<Text_Spacer> spacers;
    int edits = 0, groups = 0, line_calls = 0;

    explicit Mem_Text(std::string t = {}) : text(std::move(t)) {}

    i64 start_of(i64 index) const {
        if (index <= 0) return 0;
        usize pos = 0;
        for (i64 k = 0; k < index; ++k) {
            usize nl = text.find('\n', pos);
            if (nl == std::string::npos) return i64(text.size());
            pos = nl + 1;
        }
        return i64(pos);
    }

    Text_Source source() {
        Text_Source s;
        s.user_data = this;
        s.line_count = [](void* u) { return i64(std::count(self(u).text.begin(), self(u).text.end(), '\n')) + 1; };
        s.line = [](void* u, i64 index, std::pmr::memory_resource* temp) {
            Mem_Text& m = self(u);
            m.line_calls++;
            usize a = usize(m.start_of(index));
            usize b = std::min(m.text.find('\n', a), m.text.size());
            std::string_view v(m.text.data() + a, b - a);
            while (!v.empty() && (v.back() == '\r' || v.back() == '\n')) v.remove_suffix(1);
            return arena_copy(temp, v);
        };
        s.line_start = [](void* u, i64 index) { return self(u).start_of(index); };
        s.line_of = [](void* u, i64 offset) {
            const std::string& t = self(u).text;
            usize end = usize(std::clamp<i64>(offset, 0, i64(t.size())));
            return i64(std::count(t.begin(), t.begin() + i64(end), '\n'));
        };
        s.length = [](void* u) { return i64(self(u).text.size()); };
        s.edit = [](void* u, i64 start, i64 removed, std::string_view ins) {
            Mem_Text& m = self(u);
            m.edits++;
            m.text.replace(usize(start), usize(removed), ins);
        };
        s.begin_group = [](void* u) { self(u).groups++; };
        s.spacers = spacers;
        s.newline = newline;
        s.read_only = read_only;
        s.wrap = wrap;
        s.tab_inserts = tab_inserts;
        s.line_numbers = line_numbers;
        return s;
    }

    static Mem_Text& self(void* u) { return *static_cast<Mem_Text*>(u); }
};

}  // namespace brenvik::test
