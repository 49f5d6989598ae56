// The fuzzy matcher: the yes-or-no answer under smart case, that `score`
// agrees with it, and the order in which `score` ranks names.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "editor/core/fuzzy/fuzzy.h"

namespace brenvik {
namespace {

TEST(SidebarMatches, SubsequenceAndSmartCase) {
    struct Case {
        std::string_view filter, name;
        bool want;
    };
    const Case cases[] = {
        {"", "", true},
        {"", "main", true},
        {"a", "", false},
        {"fb", "foo_bar", true},
        {"bf", "foo_bar", false},          // right letters, wrong order
        {"fb", "Foo_Bar", true},           // lower-case filter folds the name
        {"FB", "Foo_Bar", true},
        {"FB", "foo_bar", false},          // a capital makes the whole filter exact
        {"Fb", "FooBar", false},
        {"main", "main", true},
        {"ma", "main", true},
        {"mains", "main", false},          // longer than the name
        {"aa", "a_b", false},              // a repeated letter needs two occurrences
        {"aa", "a_a", true},
        {"o/m", "origin/main", true},
        {"\xC3\xA9", "caf\xC3\xA9", true},   // é only matches its own bytes
        {"\xC3\x89", "caf\xC3\xA9", false},  // É is not é: only ASCII folds
        {"\xC3\xA9", "CAF\xC3\x89", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sidebar_matches(c.filter, c.name), c.want) << c.filter << " in " << c.name;
        EXPECT_EQ(score(c.filter, c.name).matched, c.want) << c.filter << " in " << c.name;
    }
}

// The matching rule written out byte by byte, as the reference the fast
// walk (word-at-a-time search, memchr) must agree with.
bool reference_match(std::string_view filter, std::string_view name) {
    bool exact = false;
    for (char c : filter) exact = exact || (c >= 'A' && c <= 'Z');
    auto fold = [&](char c) { return !exact && c >= 'A' && c <= 'Z' ? static_cast<char>(c | 0x20) : c; };
    usize k = 0;
    for (usize i = 0; i < name.size() && k < filter.size(); ++i)
        if (fold(name[i]) == fold(filter[k])) ++k;
    return k == filter.size();
}

TEST(FuzzyScore, AgreesWithTheReferenceOnRandomText) {
    std::mt19937 rng(7);
    // '@' and '`' sit next to the capitals and lower-case letters, where a
    // sloppy fold would match them.
    auto text = [&](usize max) {
        std::string s(rng() % (max + 1), '\0');
        for (char& c : s) c = "abAB_/.@`x\xC3\xA9"[rng() % 12];
        return s;
    };
    for (int i = 0; i < 50000; ++i) {
        std::string filter = text(5), name = text(40);
        bool want = reference_match(filter, name);
        ASSERT_EQ(sidebar_matches(filter, name), want) << filter << " in " << name;
        ASSERT_EQ(score(filter, name).matched, want) << filter << " in " << name;
    }
}

// Each list is in the order `score` must rank it, best first.
TEST(FuzzyScore, RanksWordStartsRunsAndTightMatches) {
    struct Case {
        std::string_view pattern;
        std::vector<std::string_view> names;
    };
    const Case cases[] = {
        {"main", {"main", "domain", "mxaxixn"}},
        {"fb", {"foo_bar", "fooxbar", "xfxxxxxxxxxxbx"}},
        {"gs", {"getSize", "gasket"}},
        {"ab", {"ab", "a_b", "x_xab", "axxxxxxxxb"}},
        {"rc", {"rope.cpp", "marcos"}},
    };
    for (const Case& c : cases) {
        for (usize k = 1; k < c.names.size(); ++k) {
            Fuzzy_Score better = score(c.pattern, c.names[k - 1]);
            Fuzzy_Score worse = score(c.pattern, c.names[k]);
            ASSERT_TRUE(better.matched && worse.matched) << c.pattern;
            EXPECT_GT(better.value, worse.value) << c.pattern << ": " << c.names[k - 1] << " over " << c.names[k];
        }
    }
    EXPECT_EQ(score("", "anything").value, 0);
}

}  // namespace
}  // namespace brenvik
