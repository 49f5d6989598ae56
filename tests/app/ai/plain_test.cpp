// Text from an AI tool made plain: terminal escape sequences go whole (in
// their seven-bit, C1 and raw eight-bit forms), then every control but line
// feed and tab and the bidirectional override, isolate and mark characters; the
// words stay. A table of the sequences terminals act on, and random mixes of
// words and sequences whose expected text is built beside them.
#include <gtest/gtest.h>

#include <random>

#include "app/ai/merge.h"
#include "app/ai/plain.h"
#include "app/ai/reply.h"

namespace brenvik {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD
const std::string ESC = "\x1b", BEL = "\x07", ST = "\x1b\\";

TEST(AiPlain, EscapeSequencesGoWhole) {
    struct Case {
        std::string in, want;
    } cases[] = {
        {"Fix " + ESC + "[31mred " + ESC + "[0m", "Fix red "},
        {ESC + "[1;38;5;196mbold" + ESC + "[m " + ESC + "[?25l" + ESC + "[2 q.", "bold ."},
        {"a" + ESC + "]0;window title" + BEL + "b", "ab"},
        {"a" + ESC + "]0;title" + ST + "b", "ab"},
        {"see " + ESC + "]8;;http://evil.example/x" + ST + "docs" + ESC + "]8;;" + ST + " now", "see docs now"},
        {"a" + ESC + "P1$r0m" + ST + "b" + ESC + "_apc payload" + ST + "c" + ESC + "^pm" + ST + "d" + ESC +
             "Xsos" + ST + "e",
         "abcde"},
        // BEL ends only an OSC; the other strings run to their ST.
        {"a" + ESC + "Pdcs" + BEL + "still dcs" + ST + "b", "ab"},
        // Two-byte and designation sequences.
        {"a" + ESC + "7b" + ESC + "8c" + ESC + "cd" + ESC + "(Be" + ESC + "#8f" + ESC + "=g" + ESC + "Mh",
         "abcdefgh"},
        // C1 forms, as characters (U+009B, U+009D, U+009C) and as raw bytes.
        {"c1 \xC2\x9B" "31mred\xC2\x9B" "0m \xC2\x9D" "0;t\xC2\x9C" "ok", "c1 red ok"},
        {"raw \x9B" "1mred\x9B" "0m \x9D" "2;t\x07" "ok \x90" "q\x9C" "end", "raw red ok end"},
        // A raw 0x9C inside a well-formed character does not end the string.
        {"a" + ESC + "]0;\xC5\x9C title" + BEL + "b \xC5\x9C", "ab \xC5\x9C"},
        // An escape inside a string ends it and starts a sequence of its own.
        {"a" + ESC + "]0;t" + ESC + "[31mb", "ab"},
        // A string cancelled by CAN, or never ended.
        {"a" + ESC + "]0;t\x18" "b", "ab"},
        {"words " + ESC + "]0;never ended\nmore", "words "},
        // A sequence cut short leaves what follows.
        {"a" + ESC + "[12\nb", "a\nb"},
        {"a" + ESC + "[12", "a"},
        {"a" + ESC, "a"},
        {"a" + ESC + "\xC3\xA9", "a\xC3\xA9"},
        // Controls, and the bidirectional overrides and isolates.
        {"bell\a nul" + std::string(1, '\0') + " del\x7f cr\r tab\t lf\n.", "bell nul del cr tab\t lf\n."},
        {"c1 \xC2\x85next \xC2\x80\xC2\x8F.", "c1 next ."},
        {"rtl\xE2\x80\xAEtxt.exe \xE2\x81\xA6iso\xE2\x81\xA9 \xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD"
         "\xE2\x81\xA7\xE2\x81\xA8",
         "rtltxt.exe iso "},
        // The bidirectional marks: left-to-right, right-to-left, Arabic letter.
        {"\xE2\x80\x8F" "admin\xE2\x80\x8E \xD8\xB3\xD8\x9C\xD8\xB3", "admin \xD8\xB3\xD8\xB3"},
        // Text near those ranges stays: U+00A0, U+200D, U+2010, U+2028, U+2065,
        // U+206A, U+061B, U+061D, right-to-left letters and a character
        // outside the basic plane.
        {"\xC2\xA0\xE2\x80\x8D\xE2\x80\x90\xE2\x80\xA8\xE2\x81\xA5\xE2\x81\xAA \xD8\x9B\xD8\x9D "
         "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3 𝄞",
         "\xC2\xA0\xE2\x80\x8D\xE2\x80\x90\xE2\x80\xA8\xE2\x81\xA5\xE2\x81\xAA \xD8\x9B\xD8\x9D "
         "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xD8\xB3 𝄞"},
        // A byte of no character (not a C1 byte) shows as U+FFFD.
        {"bad \xFF\xC3", "bad " + R + R},
    };
    for (const Case& c : cases) EXPECT_EQ(ai_strip_controls(c.in), c.want) << testing::PrintToString(c.in);
}

// Random words and sequences: the expected text is the words alone.
TEST(AiPlain, RandomMixesKeepExactlyTheWords) {
    std::mt19937 rng(20240611);
    auto pick = [&](usize n) { return usize(std::uniform_int_distribution<usize>(0, n - 1)(rng)); };
    auto one_of = [&](std::initializer_list<std::string> xs) { return *(xs.begin() + pick(xs.size())); };
    auto bytes_in = [&](int lo, int hi, usize max) {
        std::string s;
        for (usize n = pick(max + 1); n > 0; --n) s += char(lo + int(pick(usize(hi - lo + 1))));
        return s;
    };
    // Words: letters, digits, punctuation, blanks, line feeds, tabs and a few
    // characters beyond ASCII (one with a 0x9C byte inside it).
    const std::string word_pieces[] = {"fix", "Add", "42", ";", "[", "]", "m", "\\", " ", "\n", "\t", "é", "\xC5\x9C",
                                       "\xD7\xA9", "✓", "𝄞", "\xC2\xA0", "_", "^", "P", "X"};
    auto word = [&] {
        std::string w;
        for (usize n = 1 + pick(4); n > 0; --n) w += word_pieces[pick(std::size(word_pieces))];
        return w;
    };
    auto string_body = [&](bool osc) {
        std::string s;
        for (usize n = pick(6); n > 0; --n)
            s += one_of({"0", ";", "http://x.example/a?b=c", " ", "\n", "é", "\xC5\x9C", "title", "8;;"});
        if (osc) return s + one_of({BEL, ST, "\xC2\x9C", "\x9C"});
        return s + one_of({ST, "\xC2\x9C", "\x9C"});
    };
    auto sequence = [&]() -> std::string {
        switch (pick(9)) {
            case 0:
            case 1:
                return one_of({ESC + "[", "\xC2\x9B", "\x9B"}) + bytes_in(0x30, 0x3F, 6) + bytes_in(0x20, 0x2F, 2) +
                       char(0x40 + pick(0x3F));
            case 2: return one_of({ESC + "]", "\xC2\x9D", "\x9D"}) + string_body(true);
            case 3:
                return one_of({ESC + "P", ESC + "X", ESC + "^", ESC + "_", "\xC2\x90", "\xC2\x98", "\xC2\x9E",
                               "\xC2\x9F", "\x90", "\x98", "\x9E", "\x9F"}) +
                       string_body(false);
            case 4: {
                // ESC and a final byte, with or without intermediates, that
                // opens no longer sequence.
                const std::string finals = "0123456789:;<=>?@ABCDEFGHIJKLMNOQRSTUVWYZ\\`abcdefghijklmnopqrstuvwxyz{|}~";
                return ESC + bytes_in(0x20, 0x2F, 2) + finals[pick(finals.size())];
            }
            case 5: {
                std::string c(1, char(pick(0x20)));
                if (c == "\n" || c == "\t" || c == ESC || c == "\x18" || c == "\x1a") c = "\x7f";
                return c;
            }
            case 6: {
                // C1 controls that open nothing, as characters and raw bytes.
                const u8 b = u8(0x80 + pick(0x20));
                if (b == 0x90 || b == 0x98 || b == 0x9B || b == 0x9D || b == 0x9E || b == 0x9F) return "\x7f";
                return pick(2) ? std::string{char(0xC2), char(b)} : std::string(1, char(b));
            }
            case 7:
                return one_of({"\xE2\x80\xAA", "\xE2\x80\xAB", "\xE2\x80\xAC", "\xE2\x80\xAD", "\xE2\x80\xAE",
                               "\xE2\x81\xA6", "\xE2\x81\xA7", "\xE2\x81\xA8", "\xE2\x81\xA9", "\xE2\x80\x8E",
                               "\xE2\x80\x8F", "\xD8\x9C"});
            default: return "\r";
        }
    };
    for (int round = 0; round < 4000; ++round) {
        std::string in, want;
        for (usize parts = pick(12); parts > 0; --parts) {
            if (pick(2)) {
                const std::string w = word();
                in += w;
                want += w;
            } else {
                in += sequence();
            }
        }
        ASSERT_EQ(ai_strip_controls(in), want) << testing::PrintToString(in);
    }
}

// Merge suggestions lose the same sequences, but a conflict whose own lines
// hold such characters (a script that prints colours) keeps them.
TEST(AiPlain, MergeSuggestionsKeepOnlyTheConflictsOwnControls) {
    using Lines = std::vector<std::string_view>;
    auto clean = [](std::string_view reply, const Lines& ours, const Lines& theirs) {
        return ai_clean_merge(reply, Ai_Merge_Sides{ours, theirs, {}, {}}, Ai_Provider::Claude);
    };
    const Lines ours{"x = 3"}, theirs{"x = 2"};
    EXPECT_EQ(clean("x = 2 " + ESC + "[31m# why" + ESC + "[0m\n" + ESC + "]0;t" + BEL + "x = 3\xE2\x80\xAE", ours,
                    theirs),
              "x = 2 # why\nx = 3");
    const std::string red = "echo '" + ESC + "[31mred'";
    const std::string rlo = "s = \"\xE2\x80\xAE\"";
    EXPECT_EQ(clean(red + "\n" + rlo, Lines{red}, Lines{rlo}), red + "\n" + rlo);
    EXPECT_EQ(clean(red + "\n" + rlo, Lines{red}, theirs), red + "\ns = \"\"");
}

// An error the tool wrote reaches the toast without its escapes.
TEST(AiPlain, ErrorTextsLoseTheirEscapes) {
    Ai_Reply r;
    r.code = "failed";
    r.message = ESC + "[1;31merror" + ESC + "[0m: " + ESC + "]0;pwned" + BEL + "disk \xE2\x80\xAE" "full";
    EXPECT_EQ(_ai_error_text(r, Ai_Provider::Claude), "Claude could not generate a result: error: disk full");
}

}  // namespace
}  // namespace brenvik
