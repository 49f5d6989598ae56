#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <functional>
#include <random>

#include "core/arena.h"
#include "core/file_read.h"
#include "core/fnv.h"
#include "core/format.h"
#include "core/url.h"
#include "core/utf8.h"
#include "stuck.h"
#include "testkit.h"

namespace brenvik {
namespace {

TEST(Fnv, KnownVectors) {
    EXPECT_EQ(fnv1a64(""), 0xCBF29CE484222325ull);
    EXPECT_EQ(fnv1a64("a"), 0xAF63DC4C8601EC8Cull);
    EXPECT_EQ(fnv1a64("foobar"), 0x85944171F73967E8ull);
    // Continuing a hash over pieces equals hashing the whole.
    EXPECT_EQ(fnv1a64("bar", fnv1a64("foo")), fnv1a64("foobar"));
    u64 v = 0x0807060504030201ull;
    EXPECT_EQ(fnv1a64_u64(v), fnv1a64(std::string_view("\x01\x02\x03\x04\x05\x06\x07\x08", 8)));
}

TEST(Format, Verbs) {
    struct Case {
        std::string got, want;
    };
    const Case cases[] = {
        {format("%s and %s", "a", std::string("b")), "a and b"},
        {format("%d", -42), "-42"},
        {format("%d", u64{18446744073709551615ull}), "18446744073709551615"},
        {format("%d", i64{-9223372036854775807ll - 1}), "-9223372036854775808"},
        {format("%02d:%02d", 5, 7), "05:07"},
        {format("%05d", -42), "-0042"},
        {format("%5d|%-5d|", 42, 42), "   42|42   |"},
        {format("%.0f", 2.5), "2"},
        {format("%.2f", 3.14159), "3.14"},
        {format("%v %v %v", 1.5, true, "x"), "1.5 true x"},
        {format("%v", 0.1), "0.1"},
        {format("%q", "a\"b\\c\nd\x01"), "\"a\\\"b\\\\c\\nd\\x01\""},
        {format("%x %X %08x", 255, 255, 0xabcu), "ff FF 00000abc"},
        {format("%.3s|", "abcdef"), "abc|"},
        {format("%.2s|", "\xc3\xa9\xc3\xa9\xc3\xa9"), "\xc3\xa9\xc3\xa9|"},  // precision counts characters
        {format("%-4s|", "\xc3\xa9"), "\xc3\xa9   |"},
        {format("100%%"), "100%"},
        {format("%c", 0x20AC), "\xe2\x82\xac"},
        {format("%d %d"), "%!d(MISSING) %!d(MISSING)"},
        {format("%s", 12), "12"},
        {format("%d", "text"), "text"},
        {format("%lld %zu", 3ll, size_t{4}), "3 4"},
        {format("tail %"), "tail %"},
        {format("%w", 1), "%!w(BADVERB)"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Format, FixedBufferCutsAndReportsWritten) {
    char buf[8];
    usize n = format_buf(buf, sizeof buf, "%s-%d", "abcdef", 12345);
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(std::string_view(buf, n), "abcdef-1");
}

enum class Fruit : unsigned char { Apple, Pear };
std::string_view to_text(Fruit f) { return f == Fruit::Apple ? "Apple" : "Pear"; }

TEST(Format, NamedEnumsAndLists) {
    EXPECT_EQ(format("%v %s %d %q", Fruit::Pear, Fruit::Apple, Fruit::Pear, Fruit::Apple), "Pear Apple 1 \"Apple\"");
    const std::string_view items[] = {"a b", "c"};
    EXPECT_EQ(format("%v %q", std::span<const std::string_view>(items), std::span<const std::string_view>(items)),
              "[a b c] [\"a b\" \"c\"]");
}

TEST(Format, EnumsAndPmr) {
    enum class Color : unsigned char { Red = 3 };
    Arena_Ptr arena = arena_new();
    std::pmr::string s = format_pmr(arena.get(), "%d/%v", Color::Red, std::string_view("x"));
    EXPECT_EQ(s, "3/x");
}

TEST(Url, MasksSecretsInAddressesAndMessages) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"https://user:pa55@example.com/r.git", "https://user:***@example.com/r.git"},
        {"https://ghp_token@example.com/r.git", "https://***@example.com/r.git"},
        {"ssh://git@example.com/r.git", "ssh://git@example.com/r.git"},
        {"ssh://git:secret@example.com/r.git", "ssh://git:***@example.com/r.git"},
        {"git@example.com:r.git", "git@example.com:r.git"},
        {"https://example.com/a@b", "https://example.com/a@b"},
        {"fatal: unable to access 'https://u:p@h.io/x/': 403", "fatal: unable to access 'https://u:***@h.io/x/': 403"},
        {"two https://a:b@h and http://tok@h2/", "two https://a:***@h and http://***@h2/"},
        {"https://u:p:q@h@x/", "https://u:***@x/"},
        {"no address here", "no address here"},
        {"://weird@host", "://weird@host"},
        // The whole user part goes, whatever it holds, up to the last "@"
        // before the host's path.
        {"https://user:pa'ss@h.io/r.git", "https://user:***@h.io/r.git"},
        {"fatal: 'https://u:a\"b c<d>e`f@h.io/x/': 403", "fatal: 'https://u:***@h.io/x/': 403"},
        {"https://to'k en@h.io/x", "https://***@h.io/x"},
        {"https://u:p@ss@h.io:8443/x", "https://u:***@h.io:8443/x"},
        {"https://u:p?q#r@h.io/x", "https://u:***@h.io/x"},
        {"https://u:p\tq@h.io", "https://u:***@h.io"},
        {"see https://u:p'q@h.io\nnext user@line", "see https://u:***@h.io\nnext user@line"},
        // A login name is no secret: scp-like addresses carry no password.
        {"git@h.io:team/r.git", "git@h.io:team/r.git"},
        {"ssh://git@h.io:22/r.git", "ssh://git@h.io:22/r.git"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_url_secrets(c.in), c.want) << c.in;
}

// A password typed with a raw "/" (an address mistyped: git's user part
// ends at the "/" too, so git takes "user:pa" for a host and port and
// prints the address in its error) still reads as a password: it is masked
// up to the "@" before the host. A host with a port, or an IPv6 host,
// followed by a path holding "@", is no password.
TEST(Url, APasswordHoldingASlashIsMasked) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"https://user:pa/ss@h.io/r.git", "https://user:***@h.io/r.git"},
        {"fatal: unable to access 'https://user:pa/ss@h.io/r.git/': Could not resolve host: user",
         "fatal: unable to access 'https://user:***@h.io/r.git/': Could not resolve host: user"},
        {"https://user:pa/ss@h.io", "https://user:***@h.io"},
        {"https://u:/p/q@h.io:8443/x", "https://u:***@h.io:8443/x"},
        {"https://u:p/q@r@h.io/x@y", "https://u:***@h.io/x@y"},
        {"https://user:12ab/cd@h.io/r.git", "https://user:***@h.io/r.git"},
        {"two https://u:p/q@h.io and https://v:w/x@h2.io/", "two https://u:***@h.io and https://v:***@h2.io/"},
        // Not passwords.
        {"https://h.io:8443/a@b", "https://h.io:8443/a@b"},
        {"https://[::1]/a@b", "https://[::1]/a@b"},
        {"https://[::1]:22/a@b", "https://[::1]:22/a@b"},
        {"https://h.io/a:b@c", "https://h.io/a:b@c"},
        {"'https://a:b/c' and d@e", "'https://a:b/c' and d@e"},
        {"https://a:b/c\nd@e", "https://a:b/c\nd@e"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_url_secrets(c.in), c.want) << c.in;

    // Its parts agree: the password typed back finds its way home, and the
    // folder a clone is named after is never taken from it.
    EXPECT_EQ(url_restore_secret("https://user:***@h.io/b.git", "https://user:pa/ss@h.io/a.git"),
              "https://user:pa/ss@h.io/b.git");
    EXPECT_EQ(url_restore_secret("https://user:***@evil.io/b.git", "https://user:pa/ss@h.io/a.git"),
              "https://user:***@evil.io/b.git");
    EXPECT_EQ(url_folder_name("https://user:pa/ss@h.io"), "h.io");
    const Url_Parts p = url_split("https://user:pa/ss@h.io:8443/r.git");
    EXPECT_EQ(p.user_info, "user:pa/ss");
    EXPECT_EQ(p.host, "h.io");
    EXPECT_EQ(p.port, "8443");
    EXPECT_EQ(p.path, "/r.git");
}

// A password holding a line break (pasted with one, or stored in the
// configuration so) is a password too: an authority of "name:" and no port
// that a line break ends goes on to the "@" before the host, so no part of
// the password is shown or logged on the lines after it.
TEST(Url, APasswordHoldingALineBreakIsMasked) {
    struct Case {
        const char* in;
        const char* want;
    };
    const Case cases[] = {
        {"https://user:pa\nss@h.io/r.git", "https://user:***@h.io/r.git"},
        {"https://user:pa\r\nss@h.io", "https://user:***@h.io"},
        {"https://user:a\nb\nc@h.io:8443/x", "https://user:***@h.io:8443/x"},
        {"fatal: unable to access 'https://user:pa\nss@h.io/r.git/': Could not resolve host: user",
         "fatal: unable to access 'https://user:***@h.io/r.git/': Could not resolve host: user"},
        // Not passwords: a port, or no "@" before a blank.
        {"https://h.io:8443\nd@e", "https://h.io:8443\nd@e"},
        {"https://h.io\nnext user@line", "https://h.io\nnext user@line"},
        {"https://a:b\nc d@e", "https://a:b\nc d@e"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_url_secrets(c.in), c.want) << c.in;

    const Url_Parts p = url_split("https://user:pa\nss@h.io/r.git");
    EXPECT_EQ(p.user_info, "user:pa\nss");
    EXPECT_EQ(p.host, "h.io");
    EXPECT_EQ(p.path, "/r.git");
    EXPECT_EQ(url_restore_secret("https://user:***@h.io/b.git", "https://user:pa\nss@h.io/a.git"),
              "https://user:pa\nss@h.io/b.git");
    EXPECT_EQ(url_folder_name("https://user:pa\nss@h.io"), "h.io");
}

// Addresses built from random parts, alone and inside messages, masked as a
// splitter of their own parts says they should be: "user:***" for a user and
// a password, "***" for a bare token over http(s) or ftp(s), a bare user of
// other schemes kept; scheme, host, port and path as they were.
TEST(Url, MaskingAgreesWithTheAddressesParts) {
    std::mt19937 rng(41);
    auto pick = [&](usize n) { return usize(std::uniform_int_distribution<usize>(0, n - 1)(rng)); };
    // Any byte but the path's "/" and a line break may stand in a user part.
    auto user_text = [&](bool colon_ok) {
        const std::string_view odd = "'\" <>`@?#;%:\t\\[]!$&()*+,=~\x01\x7f\xC3\xA9";
        std::string s;
        for (usize n = 1 + pick(8); n > 0; --n) {
            char c = pick(3) ? char('a' + pick(26)) : odd[pick(odd.size())];
            if (c == ':' && !colon_ok) c = 'x';
            s += c;
        }
        return s;
    };
    const char* schemes[] = {"https", "HTTP", "ftp", "ftps", "ssh", "git+ssh", "file"};
    const char* hosts[] = {"example.com", "h.io", "127.0.0.1", "[::1]", "xn--bcher-kva.example"};
    struct Split {
        std::string scheme, user, password, host, port, path;
        bool has_user = false, has_password = false;
    };
    auto address = [](const Split& s) {
        std::string a = s.scheme + "://";
        if (s.has_user) a += s.user + (s.has_password ? ":" + s.password : "") + "@";
        a += s.host + (s.port.empty() ? "" : ":" + s.port) + s.path;
        return a;
    };
    auto masked = [](const Split& s) {
        std::string lower = s.scheme;
        for (char& c : lower) c = char(std::tolower(u8(c)));
        const bool web = lower == "http" || lower == "https" || lower == "ftp" || lower == "ftps";
        std::string a = s.scheme + "://";
        if (s.has_user) a += (s.has_password ? s.user + ":***" : web ? "***" : s.user) + "@";
        return a + s.host + (s.port.empty() ? "" : ":" + s.port) + s.path;
    };
    for (int round = 0; round < 3000; ++round) {
        Split s;
        s.scheme = schemes[pick(std::size(schemes))];
        s.has_user = pick(4) != 0;
        s.has_password = s.has_user && pick(3) != 0;
        s.user = user_text(false);
        s.password = user_text(true);
        s.host = hosts[pick(std::size(hosts))];
        if (pick(2)) s.port = std::to_string(1 + pick(65535));
        const char* paths[] = {"", "/", "/r.git", "/team/r.git/", "/a@b/c", "/x?y=@#z"};
        s.path = paths[pick(std::size(paths))];
        const std::string url = address(s), want = masked(s);
        ASSERT_EQ(mask_url_secrets(url), want) << url;
        // Inside a message: quoted, or followed by more text after its path
        // (or by a line break where it has none).
        const std::string tail = s.path.empty() ? "\nnext line a@b" : "': 403 from a@b";
        ASSERT_EQ(mask_url_secrets("fatal: unable to access '" + url + tail), "fatal: unable to access '" + want + tail)
            << url;
        ASSERT_EQ(mask_url_secrets(url + tail + " " + url + tail), want + tail + " " + want + tail) << url;
    }
}

// A masked password typed back is the stored one only where it was given:
// the same scheme, host and port; anywhere else the address stays as typed.
TEST(Url, StoredSecretsStayWithTheirHost) {
    const std::string original = "https://user:to'k en@git.example.com:8443/team/a.git";
    struct Case {
        const char* typed;
        std::string want;
    } cases[] = {
        {"https://user:***@git.example.com:8443/team/b.git", "https://user:to'k en@git.example.com:8443/team/b.git"},
        {"HTTPS://user:***@Git.Example.com:8443/c", "HTTPS://user:to'k en@Git.Example.com:8443/c"},
        {"https://user:***@git.example.com:8443", "https://user:to'k en@git.example.com:8443"},
        {"https://user:***@evil.example/team/a.git", "https://user:***@evil.example/team/a.git"},
        {"https://user:***@git.example.com.evil.example:8443/a.git",
         "https://user:***@git.example.com.evil.example:8443/a.git"},
        {"https://user:***@git.example.com/team/a.git", "https://user:***@git.example.com/team/a.git"},
        {"https://user:***@git.example.com:9443/team/a.git", "https://user:***@git.example.com:9443/team/a.git"},
        {"http://user:***@git.example.com:8443/team/a.git", "http://user:***@git.example.com:8443/team/a.git"},
        {"ssh://user:***@git.example.com:8443/team/a.git", "ssh://user:***@git.example.com:8443/team/a.git"},
        {"https://user:***@evil.example/@git.example.com:8443/", "https://user:***@evil.example/@git.example.com:8443/"},
        {"https://other:***@git.example.com:8443/a.git", "https://other:***@git.example.com:8443/a.git"},
        {"git.example.com:team/a.git", "git.example.com:team/a.git"},
    };
    for (const Case& c : cases) EXPECT_EQ(url_restore_secret(c.typed, original), c.want) << c.typed;
    EXPECT_EQ(url_restore_secret("https://***@h.io/b", "https://t'k@h.io/a"), "https://t'k@h.io/b");
    EXPECT_EQ(url_restore_secret("https://***@other.io/b", "https://t'k@h.io/a"), "https://***@other.io/b");
    EXPECT_EQ(url_restore_secret("https://user:***@evil.example/a.git", "https://user:tok@h.io/a.git"),
              "https://user:***@evil.example/a.git");
}

TEST(Utf8, CutNeverSplitsACharacter) {
    std::string_view s = "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80";  // a é € 😀
    EXPECT_EQ(utf8_cut(s, 2), "a");
    EXPECT_EQ(utf8_cut(s, 3), "a\xc3\xa9");
    EXPECT_EQ(utf8_cut(s, 5), "a\xc3\xa9");
    EXPECT_EQ(utf8_cut(s, 9), "a\xc3\xa9\xe2\x82\xac");
    EXPECT_EQ(utf8_cut(s, 100), s);
    // Every boundary reached by stepping forward is reached again stepping back.
    for (usize i = 0; i < s.size(); i = utf8_next(s, i)) EXPECT_EQ(utf8_prev(s, utf8_next(s, i)), i);
    // Stray bytes count as characters of their own.
    std::string_view bad = "\xff\x80" "a";
    EXPECT_EQ(utf8_next(bad, 0), 1u);
    EXPECT_EQ(utf8_next(bad, 1), 2u);
    EXPECT_EQ(utf8_prev(bad, 2), 1u);
    EXPECT_EQ(trim("  x y \r\n"), "x y");
}

// Marks of what a shown text must not hide: control pictures for C0
// controls and DEL, U+2424 for the line breaks of Unicode, U+21C4 for the
// bidirectional controls, U+FFFD for a C1 control or a byte of no character.
const std::string R = "\xEF\xBF\xBD", NUL = "\xE2\x90\x80", TAB = "\xE2\x90\x89", LF = "\xE2\x90\x8A",
                  CR = "\xE2\x90\x8D", ESC = "\xE2\x90\x9B", DEL = "\xE2\x90\xA1", NL = "\xE2\x90\xA4",
                  BIDI = "\xE2\x87\x84";

// Outside text made fit to show: every control and layout character is its
// mark and every byte of no well-formed character U+FFFD; where lines are
// kept, line feeds stay and tabs become blanks.
TEST(Utf8, ShownTextMarksControlLayoutAndBrokenBytes) {
    struct Case {
        std::string in;
        std::string lines;  // keep_lines
        std::string flat;   // one line
    } cases[] = {
        {"plain é ✓ 𝄞 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", "plain é ✓ 𝄞 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D",
         "plain é ✓ 𝄞 \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
        {"a\tb", "a b", "a" + TAB + "b"},
        {"one\ntwo\r\nthree", "one\ntwo\nthree", "one" + LF + "two" + CR + LF + "three"},
        {std::string("nul\0nul", 7), "nul" + NUL + "nul", "nul" + NUL + "nul"},
        {"\x1b[2Jesc\x7f", ESC + "[2Jesc" + DEL, ESC + "[2Jesc" + DEL},
        {"c1\xC2\x85.\xC2\x9B", "c1" + NL + "." + R, "c1" + NL + "." + R},
        {"rtl\xE2\x80\xAEtxt \xE2\x81\xA6i\xE2\x81\xA9", "rtl" + BIDI + "txt " + BIDI + "i" + BIDI,
         "rtl" + BIDI + "txt " + BIDI + "i" + BIDI},
        {"ls\xE2\x80\xA8ps\xE2\x80\xA9", "ls" + NL + "ps" + NL, "ls" + NL + "ps" + NL},
        {"bad\xFF\xFE", "bad" + R + R, "bad" + R + R},
        {"over\xC0\x80long", "over" + R + R + "long", "over" + R + R + "long"},
        {"sur\xED\xA0\x80", "sur" + R + R + R, "sur" + R + R + R},
        {"cut\xE2\x9C", "cut" + R + R, "cut" + R + R},
        {"lone\r", "lone" + CR, "lone" + CR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_shown(c.in, true), c.lines) << c.in;
        EXPECT_EQ(utf8_shown(c.in, false), c.flat) << c.in;
    }
}

// A name drawn on one line: itself when it shows as it is (the same bytes,
// not a copy), right-to-left letters included; else every control, layout
// character and broken byte as its mark, a line break and a tab included, so
// that it never looks like two lines, like a name without one, or like
// another name.
TEST(Utf8, ShownLineKeepsCleanTextAndMarksTheRest) {
    std::pmr::monotonic_buffer_resource mem;
    for (std::string_view clean :
         {std::string_view(""), std::string_view("src/main.cpp"), std::string_view("é ✓ 𝄞 \xC2\xA0nbsp"),
          std::string_view("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D.txt"), std::string_view("\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"),
          std::string_view("mark\xE2\x80\x8F\xE2\x80\x8E")}) {
        std::string_view shown = utf8_shown_line(clean, &mem);
        EXPECT_EQ(shown.data(), clean.data()) << clean;
        EXPECT_EQ(shown.size(), clean.size());
    }
    struct Case {
        std::string in;
        std::string shown;
    } cases[] = {
        {"x\nVERSION A (evil).txt", "x" + LF + "VERSION A (evil).txt"},
        {"dir\x1b[7m/a\r\nb", "dir" + ESC + "[7m/a" + CR + LF + "b"},
        {"tab\there", "tab" + TAB + "here"},
        {std::string("nul\0.txt", 8), "nul" + NUL + ".txt"},
        {"c1\xC2\x9B""2J\x7f", "c1" + R + "2J" + DEL},
        {"latin1-\xE9.txt", "latin1-" + R + ".txt"},
        {"rtl\xE2\x80\xAEtxt.exe", "rtl" + BIDI + "txt.exe"},
        {"\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA7\xE2\x81\xA8", BIDI + BIDI + BIDI + BIDI + BIDI + BIDI},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8_shown_line(c.in, &mem), c.shown) << c.in;
        EXPECT_EQ(utf8_shown_line(c.in), c.shown) << c.in;
        EXPECT_EQ(utf8_shown(c.in, false), c.shown) << c.in;
    }
}

// Decoding agrees with the character lengths it reads, and takes no byte
// sequence that is not a well-formed character.
TEST(Utf8, DecodeGivesCodePointsOfWellFormedCharactersOnly) {
    struct Case {
        std::string_view bytes;
        u32 code_point;
        usize len;
    } cases[] = {
        {"a", 'a', 1},           {"\xc3\xb6", 0xF6, 2},         {"\xe6\x97\xa5", 0x65E5, 3},
        {"\xf0\x9f\x98\x80", 0x1F600, 4}, {"\xc0\xaf", 0, 0},       {"\xed\xa0\x80", 0, 0},
        {"\xf4\x90\x80\x80", 0, 0},   {"\xe6\x97", 0, 0},           {"\x80", 0, 0},
    };
    for (const Case& c : cases) {
        usize len = 9;
        const u32 cp = utf8_decode(c.bytes, 0, &len);
        EXPECT_EQ(len, c.len) << c.bytes;
        if (c.len > 0) EXPECT_EQ(cp, c.code_point) << c.bytes;
    }
}

TEST(Arena, CopiesLiveWithTheArena) {
    Scratch scratch;
    std::string_view a = arena_copy(scratch.resource(), "hello");
    EXPECT_EQ(a, "hello");
    // Spilling past the fixed buffer still works.
    for (int i = 0; i < 100; ++i) arena_alloc_array<char>(scratch.resource(), 64 * 1024);
    scratch.release();
    EXPECT_EQ(arena_copy(scratch.resource(), "again"), "again");
}

// Whatever is at the path, the read ends at once: a FIFO (no writer ever
// comes), a socket, a device and a folder are refused unopened, a file over
// the bound is refused or cut, and what is read is the file's bytes.
TEST(Read_Regular_File, ReadsOnlyRegularFilesUpToTheBound) {
    testkit::Temp_Dir dir("brenvik-read");
    struct Case {
        const char* what;
        std::function<std::string(const testkit::Temp_Dir&)> make;  // the path to read
        usize limit;
        bool cut;
        File_Read outcome;
        std::string text;     // what is read
        std::string problem;  // the start of what is told
    };
    const std::string big(5000, 'x');
    const Case cases[] = {
        {"a file", [](auto& d) { testkit::write_file(d.join("f"), "one\ntwo"); return d.join("f"); }, 64, false,
         File_Read::Ok, "one\ntwo", ""},
        {"an empty file", [](auto& d) { testkit::write_file(d.join("e"), ""); return d.join("e"); }, 64, false,
         File_Read::Ok, "", ""},
        {"a file at the bound", [&](auto& d) { testkit::write_file(d.join("b"), big); return d.join("b"); }, 5000,
         false, File_Read::Ok, big, ""},
        {"a file over the bound", [&](auto& d) { testkit::write_file(d.join("o"), big); return d.join("o"); }, 4096,
         false, File_Read::Too_Big, "", "is larger than 4 KiB (5000 bytes)"},
        {"a file over the bound, cut", [&](auto& d) { testkit::write_file(d.join("c"), big); return d.join("c"); },
         100, true, File_Read::Ok, big.substr(0, 100), ""},
        {"nothing there", [](auto& d) { return d.join("none"); }, 64, false, File_Read::Missing, "", ""},
        {"a link to a file", [](auto& d) {
             testkit::write_file(d.join("t"), "linked");
             EXPECT_EQ(::symlink("t", d.join("l").c_str()), 0);
             return d.join("l");
         }, 64, false, File_Read::Ok, "linked", ""},
        {"a FIFO", [](auto& d) { EXPECT_EQ(::mkfifo(d.join("p").c_str(), 0600), 0); return d.join("p"); }, 64,
         false, File_Read::Not_File, "", "is not a regular file (a FIFO)"},
        {"a link to a FIFO", [](auto& d) {
             EXPECT_EQ(::mkfifo(d.join("q").c_str(), 0600), 0);
             EXPECT_EQ(::symlink("q", d.join("lq").c_str()), 0);
             return d.join("lq");
         }, 64, false, File_Read::Not_File, "", "is not a regular file (a FIFO)"},
        {"a socket", [](auto& d) {
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             const std::string path = d.join("s");
             std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
             const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
             EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
             ::close(fd);
             return path;
         }, 64, false, File_Read::Not_File, "", "is not a regular file (a socket)"},
        {"a device", [](auto&) { return std::string("/dev/zero"); }, 64, false, File_Read::Not_File, "",
         "is not a regular file (a device)"},
        {"a folder", [](auto& d) { return d.path(); }, 64, false, File_Read::Not_File, "", "cannot be read (Is a "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = c.make(dir);
        std::string text = "left over";
        const File_Read_Result r = read_regular_file(path, c.limit, text, c.cut);
        EXPECT_EQ(int(r.outcome), int(c.outcome));
        EXPECT_EQ(text, c.text);
        EXPECT_TRUE(file_read_problem(r, c.limit).starts_with(c.problem)) << file_read_problem(r, c.limit);
        EXPECT_EQ(c.problem.empty(), file_read_problem(r, c.limit).empty());
    }
    // A FIFO that lets a reader go is never opened at all.
    {
        testkit::Fifo_Trap trap(dir.join("trap"));
        std::string text;
        EXPECT_EQ(int(read_regular_file(trap.path(), 64, text).outcome), int(File_Read::Not_File));
        EXPECT_FALSE(trap.opened());
    }
}

// A log's new lines: what it gained past a mark; all of it once it was
// rewritten shorter; never a FIFO in its place; the bound counts the part.
TEST(Read_Regular_File, FromAMarkReadsWhatTheFileGained) {
    testkit::Temp_Dir dir("brenvik-read-from");
    const std::string log = dir.join("log");
    testkit::write_file(log, "first\nsecond\n");
    std::string text = "left over";
    EXPECT_TRUE(read_regular_file_from(log, 6, 64, text).ok());
    EXPECT_EQ(text, "second\n");
    EXPECT_TRUE(read_regular_file_from(log, 13, 64, text).ok());
    EXPECT_EQ(text, "") << "nothing gained";
    EXPECT_EQ(int(read_regular_file_from(log, 0, 8, text).outcome), int(File_Read::Too_Big));
    EXPECT_TRUE(read_regular_file_from(log, 6, 8, text).ok()) << "only the part read counts";
    testkit::write_file(log, "new\n");
    EXPECT_TRUE(read_regular_file_from(log, 13, 64, text).ok());
    EXPECT_EQ(text, "new\n") << "rewritten shorter: all of it";
    testkit::Fifo_Trap trap(dir.join("trap"));
    EXPECT_EQ(int(read_regular_file_from(trap.path(), 6, 64, text).outcome), int(File_Read::Not_File));
    EXPECT_FALSE(trap.opened());
}

}  // namespace
}  // namespace brenvik
