// The one text formatter of the system, used by the log and every visible
// text. Verbs: %s (text), %d (integer), %v (a value's default form), %q
// (double-quoted with escapes), %x/%X (hex), %f/%e/%g (floating point), %c
// (a code point) and %%; flags "-", "0", "+", " ", a width and a precision as
// in printf ("%02d", "%.0f", "%-10s", "%.20s"). Arguments are typed, so a
// wrong verb still prints something sensible instead of reading garbage.
// An enum prints its member name under %v/%s/%q when a `to_text(E)` returning
// std::string_view is found next to it, and its number under %d; a list of
// texts prints as [a b] under %v and ["a" "b"] under %q.
#pragma once

#include <concepts>
#include <memory_resource>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/types.h"

namespace brenvik {

struct Fmt_Arg {
    enum class Kind : u8 { Text, Int, Uint, Float, Bool, Pointer, Enum, List };

    Kind kind = Kind::Text;
    union {
        i64 i;
        u64 u;
        f64 f;
        bool b;
        const void* p;
    };
    std::string_view text;
    const std::string_view* list = nullptr;  // Kind::List: `i` holds the count

    constexpr Fmt_Arg(std::string_view s) : kind(Kind::Text), i(0), text(s) {}
    constexpr Fmt_Arg(const char* s) : kind(Kind::Text), i(0), text(s ? s : "(null)") {}
    Fmt_Arg(const std::string& s) : kind(Kind::Text), i(0), text(s) {}
    Fmt_Arg(const std::pmr::string& s) : kind(Kind::Text), i(0), text(s) {}
    constexpr Fmt_Arg(bool v) : kind(Kind::Bool), b(v) {}
    template <std::signed_integral T>
    constexpr Fmt_Arg(T v) : kind(Kind::Int), i(static_cast<i64>(v)) {}
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool>)
    constexpr Fmt_Arg(T v) : kind(Kind::Uint), u(static_cast<u64>(v)) {}
    template <std::floating_point T>
    constexpr Fmt_Arg(T v) : kind(Kind::Float), f(static_cast<f64>(v)) {}
    template <class E>
        requires std::is_enum_v<E>
    constexpr Fmt_Arg(E v) : kind(Kind::Enum), i(static_cast<i64>(static_cast<std::underlying_type_t<E>>(v))) {
        if constexpr (requires { { to_text(v) } -> std::convertible_to<std::string_view>; }) text = to_text(v);
    }
    Fmt_Arg(std::span<const std::string_view> items)
        : kind(Kind::List), i(static_cast<i64>(items.size())), list(items.data()) {}
    constexpr Fmt_Arg(const void* v) : kind(Kind::Pointer), p(v) {}
};

// Where formatted bytes go: a growable string or a fixed buffer that cuts.
struct Fmt_Sink {
    void (*put)(Fmt_Sink* self, const char* bytes, usize n) = nullptr;
};

void format_to_sink(Fmt_Sink* sink, std::string_view fmt, std::span<const Fmt_Arg> args);
void format_append(std::string& out, std::string_view fmt, std::span<const Fmt_Arg> args);
void format_append(std::pmr::string& out, std::string_view fmt, std::span<const Fmt_Arg> args);
// Writes at most `cap` bytes (no terminator) and returns how many were written.
usize format_into(char* buf, usize cap, std::string_view fmt, std::span<const Fmt_Arg> args);

template <class... A>
std::string format(std::string_view fmt, const A&... args) {
    std::string out;
    if constexpr (sizeof...(A) == 0) {
        format_append(out, fmt, {});
    } else {
        const Fmt_Arg list[] = {Fmt_Arg(args)...};
        format_append(out, fmt, list);
    }
    return out;
}

template <class... A>
std::pmr::string format_pmr(std::pmr::memory_resource* mem, std::string_view fmt, const A&... args) {
    std::pmr::string out(mem);
    if constexpr (sizeof...(A) == 0) {
        format_append(out, fmt, {});
    } else {
        const Fmt_Arg list[] = {Fmt_Arg(args)...};
        format_append(out, fmt, list);
    }
    return out;
}

template <class... A>
usize format_buf(char* buf, usize cap, std::string_view fmt, const A&... args) {
    if constexpr (sizeof...(A) == 0) {
        return format_into(buf, cap, fmt, {});
    } else {
        const Fmt_Arg list[] = {Fmt_Arg(args)...};
        return format_into(buf, cap, fmt, list);
    }
}

// A span of time for people: "%d s", "%d min", "%d h" or "%d days", the
// unit that keeps the number small (negative counts as 0).
std::string age_text(f64 seconds);

}  // namespace brenvik
