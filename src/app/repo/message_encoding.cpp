// Commit messages written in, and read from, the repository's commit
// encoding. The conversion is iconv's, as git's own: a text the encoding
// cannot hold is refused whole, never written with a character dropped or
// replaced, so what is committed is what the user wrote.
#include "app/repo/message_encoding.h"

#include <errno.h>
#include <iconv.h>

#include <string>

#include "core/arena.h"
#include "core/format.h"
#include "core/utf8.h"
#include "git/cmd.h"

namespace brenvik {
namespace {

struct Converted {
    bool ok = false;
    bool known = true;   // false: iconv has no such conversion
    usize bad_at = 0;    // when not ok: where in the input it stopped
    std::string out;
};

Converted _convert(std::string_view in, std::string_view from, std::string_view to) {
    Converted c;
    const std::string from_name(from), to_name(to);
    iconv_t cd = iconv_open(to_name.c_str(), from_name.c_str());
    if (cd == iconv_t(-1)) {
        c.known = false;
        return c;
    }
    c.out.resize(in.size() * 4 + 16);
    char* src = const_cast<char*>(in.data());
    size_t src_left = in.size();
    char* dst = c.out.data();
    size_t dst_left = c.out.size();
    c.ok = true;
    while (src_left > 0) {
        if (iconv(cd, &src, &src_left, &dst, &dst_left) != size_t(-1)) continue;
        if (errno == E2BIG) {
            const usize used = usize(dst - c.out.data());
            c.out.resize(c.out.size() * 2);
            dst = c.out.data() + used;
            dst_left = c.out.size() - used;
            continue;
        }
        c.ok = false;  // EILSEQ, EINVAL: a character it cannot take or hold
        c.bad_at = usize(src - in.data());
        break;
    }
    // A stateful encoding (ISO-2022-JP) ends in its initial shift state.
    while (c.ok && iconv(cd, nullptr, nullptr, &dst, &dst_left) == size_t(-1)) {
        if (errno != E2BIG) {
            c.ok = false;
            c.bad_at = in.size();
            break;
        }
        const usize used = usize(dst - c.out.data());
        c.out.resize(c.out.size() * 2);
        dst = c.out.data() + used;
        dst_left = c.out.size() - used;
    }
    iconv_close(cd);
    c.out.resize(usize(dst - c.out.data()));
    return c;
}

// The first byte that does not start a well-formed UTF-8 character; npos
// when there is none.
usize _first_invalid(std::string_view text) {
    for (usize i = 0; i < text.size();) {
        const usize n = utf8_valid_len(text, i);
        if (n == 0) return i;
        i += n;
    }
    return std::string_view::npos;
}

constexpr std::string_view kSetting = "the repository's commit encoding (i18n.commitEncoding)";

}  // namespace

bool is_utf8_encoding(std::string_view name) {
    return name.empty() || ascii_iequal(name, "UTF-8") || ascii_iequal(name, "UTF8");
}

std::string_view commit_encoding(const Repo& repo, std::pmr::memory_resource* mem) {
    const std::string_view args[] = {"config", "--get", "i18n.commitEncoding"};
    Process_Result run = git_run(repo, Mode::Read, args, mem);
    const std::string_view name = run.ok ? trim(run.stdout) : std::string_view();
    return is_utf8_encoding(name) ? std::string_view() : name;
}

Message_Bytes message_encode(std::string_view text, std::string_view encoding, std::pmr::memory_resource* mem) {
    if (is_utf8_encoding(encoding)) return {.ok = true, .bytes = text};
    if (const usize bad = _first_invalid(text); bad != std::string_view::npos)
        return {.error = arena_copy(mem, format("the message holds a byte that is no character (0x%02x), which "
                                                "cannot be written in %s, %s",
                                                i64(u8(text[bad])), encoding, kSetting))};
    Converted c = _convert(text, "UTF-8", encoding);
    if (!c.known)
        return {.error = arena_copy(mem, format("%s is %s, which this system cannot write", kSetting, encoding))};
    if (!c.ok) {
        const usize n = c.bad_at < text.size() ? utf8_valid_len(text, c.bad_at) : 0;
        const std::string_view ch = text.substr(c.bad_at, n);
        return {.error = arena_copy(mem, format("\"%s\" cannot be written in %s, %s", utf8_shown_line(ch), encoding,
                                                kSetting)),
                .bad = arena_copy(mem, ch)};
    }
    return {.ok = true, .bytes = arena_copy(mem, c.out)};
}

Message_Bytes message_in_commit_encoding(const Repo& repo, std::string_view text, std::pmr::memory_resource* mem) {
    return message_encode(text, commit_encoding(repo, mem), mem);
}

Message_Bytes message_decode(std::string_view bytes, std::string_view encoding, std::pmr::memory_resource* mem) {
    if (is_utf8_encoding(encoding)) return {.ok = true, .bytes = bytes};
    Converted c = _convert(bytes, encoding, "UTF-8");
    if (!c.ok) return {.error = arena_copy(mem, format("not %s text", encoding))};
    return {.ok = true, .bytes = arena_copy(mem, c.out)};
}

}  // namespace brenvik
