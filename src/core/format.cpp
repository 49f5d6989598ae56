// Formatter implementation: one pass over the format text, each directive
// parsed into a Directive (flags, width, precision, verb) and rendered into
// a small stack buffer before padding.
#include "core/format.h"

#include <charconv>
#include <cstdio>
#include <cstring>

namespace brenvik {
namespace {

// Expands printf-like text against a span of typed arguments and pushes the bytes to a sink.
// format_to_sink scans the text, copies the literal stretches and hands each parsed directive with
// the next argument to _render. That picks a form by verb and argument kind, builds numbers in a
// Num_Buf, and passes the result through _emit for padding; quoted text goes straight to the sink.
// The public functions differ only in the sink they set up: one appends to a string, the other
// fills a fixed buffer and drops the rest.
struct Directive {
    bool left = false;
    bool zero = false;
    bool plus = false;
    bool space = false;
    // -1 means "not given". For the precision that differs from 0: "%.0f" asks for no decimals,
    // while a bare "%f" falls back to 6.
    int width = -1;
    int precision = -1;
    char verb = 'v';
};

// Code points in a UTF-8 text, so padding lines up for non-ASCII names.
usize _display_len(std::string_view s) {
    usize n = 0;
    // Bytes of the form 10xxxxxx continue a code point, so only the others count: "é" is C3 A9 and
    // adds 1.
    for (char c : s) n += (static_cast<u8>(c) & 0xC0) != 0x80;
    return n;
}

// Cuts at most `max` code points without splitting one.
std::string_view _cut_points(std::string_view s, usize max) {
    usize points = 0;
    for (usize i = 0; i < s.size(); ++i) {
        if ((static_cast<u8>(s[i]) & 0xC0) != 0x80) {
            // The check waits for the next lead byte, so the continuation bytes of the last kept
            // point stay in: "héllo" cut at 2 gives the three bytes of "hé".
            if (points == max) return s.substr(0, i);
            ++points;
        }
    }
    return s;
}

// Drops empty pieces, so callers can pass any substr without checking and the sink is not called
// for nothing.
void _put(Fmt_Sink* sink, std::string_view s) {
    if (!s.empty()) sink->put(sink, s.data(), s.size());
}

void _pad(Fmt_Sink* sink, usize n, char c) {
    char fill[32];
    std::memset(fill, c, sizeof fill);
    // Writes in blocks of up to 32 bytes: a fill of 70 goes out as 32, 32 and 6.
    while (n > 0) {
        usize k = n < sizeof fill ? n : sizeof fill;
        sink->put(sink, fill, k);
        n -= k;
    }
}

// Emits `body` padded to the directive's width. Zero padding goes after a
// sign or "0x" prefix so "-05" and "0x00ff" come out right.
void _emit(Fmt_Sink* sink, const Directive& dir, std::string_view body, bool numeric) {
    usize len = _display_len(body);
    usize width = dir.width > 0 ? static_cast<usize>(dir.width) : 0;
    // Width is a minimum: a body that is already long enough goes out whole and is never cut here.
    if (len >= width) {
        _put(sink, body);
        return;
    }
    usize fill = width - len;
    // Tested before the zero flag, so "-" wins over "0" as in printf; zeros on the right would
    // change the number.
    if (dir.left) {
        _put(sink, body);
        _pad(sink, fill, ' ');
    } else if (dir.zero && numeric) {
        usize prefix = 0;
        // The sign must stay in front of the zeros: "%05d" of -5 has the body "-5" and a fill of
        // 3, and goes out as "-", "000", "5".
        if (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) prefix = 1;
        // Skips the "0x" that the pointer form starts with; the size test keeps both index reads
        // inside the body.
        if (body.size() >= prefix + 2 && body[prefix] == '0' && (body[prefix + 1] == 'x' || body[prefix + 1] == 'X'))
            prefix += 2;
        _put(sink, body.substr(0, prefix));
        _pad(sink, fill, '0');
        _put(sink, body.substr(prefix));
    } else {
        _pad(sink, fill, ' ');
        _put(sink, body);
    }
}

// Scratch room for one rendered value, on the stack so that numbers need no heap. What does not
// fit in the 96 bytes is dropped without a sign of it, and view() points into the object, so it
// must not outlive it.
struct Num_Buf {
    char data[96];
    usize len = 0;
    void add(char c) {
        if (len < sizeof data) data[len++] = c;
    }
    void add(std::string_view s) {
        for (char c : s) add(c);
    }
    std::string_view view() const { return {data, len}; }
};

// Takes sign and magnitude apart, so the lowest i64 prints too: callers negate in u64, where 0 -
// 2^63 is 2^63 again and nothing overflows.
void _format_int(Num_Buf& out, const Directive& dir, bool negative, u64 magnitude, int base, bool upper) {
    // 72 characters hold a u64 in any base, even the 64 digits of base 2, which is why the
    // to_chars result is not checked for an error.
    char digits[72];
    auto res = std::to_chars(digits, digits + sizeof digits, magnitude, base);
    usize n = static_cast<usize>(res.ptr - digits);
    // to_chars writes the digits above 9 in lower case only, so %X raises them afterwards.
    if (upper)
        for (usize i = 0; i < n; ++i)
            if (digits[i] >= 'a' && digits[i] <= 'f') digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
    if (negative) out.add('-');
    else if (dir.plus) out.add('+');
    else if (dir.space) out.add(' ');
    // Precision is a minimum count of digits and leaves out the sign, as in printf: "%.3d" of -5
    // gives "-005". Zero still prints as "0" under "%.0d", since to_chars always writes a digit.
    for (int i = static_cast<int>(n); i < dir.precision; ++i) out.add('0');
    out.add(std::string_view(digits, n));
}

void _format_float(Num_Buf& out, const Directive& dir, f64 v, char verb) {
    if (verb == 'v' && dir.precision < 0) {
        // Shortest text that reads back as the same value.
        char tmp[64];
        auto res = std::to_chars(tmp, tmp + sizeof tmp, v);
        // to_chars writes a minus itself but never a plus.
        if (dir.plus && v >= 0) out.add('+');
        out.add(std::string_view(tmp, static_cast<usize>(res.ptr - tmp)));
        return;
    }
    // Builds the snprintf format at run time, with the precision passed through "*". The longest
    // form, "%+ .*f", takes 7 bytes with its terminator.
    char f[16];
    usize k = 0;
    f[k++] = '%';
    if (dir.plus) f[k++] = '+';
    if (dir.space) f[k++] = ' ';
    f[k++] = '.';
    f[k++] = '*';
    // 'v' gets here only with a precision, for instance when "%.3x" meets a float and falls back
    // to the default form.
    f[k++] = verb == 'v' ? 'g' : verb;
    f[k] = 0;
    char tmp[512];
    int precision = dir.precision < 0 ? 6 : (dir.precision > 300 ? 300 : dir.precision);
    int n = std::snprintf(tmp, sizeof tmp, f, precision, v);
    if (n < 0) n = 0;
    // snprintf returns the length the full text would have had, which can exceed the buffer; only
    // sizeof tmp - 1 characters were really written.
    if (static_cast<usize>(n) >= sizeof tmp) n = sizeof tmp - 1;
    out.add(std::string_view(tmp, static_cast<usize>(n)));
}

// Copies stretches of plain bytes in one call and breaks them only at an escape. Bytes from 0x80
// up pass unchanged, so UTF-8 names stay readable.
void _put_quoted(Fmt_Sink* sink, std::string_view s) {
    static const char hex[] = "0123456789abcdef";
    _put(sink, "\"");
    usize run = 0;  // start of the pending run of bytes that need no escape
    for (usize i = 0; i < s.size(); ++i) {
        u8 c = static_cast<u8>(s[i]);
        const char* esc = nullptr;
        char buf[4];
        switch (c) {
            case '"': esc = "\\\""; break;
            case '\\': esc = "\\\\"; break;
            case '\n': esc = "\\n"; break;
            case '\r': esc = "\\r"; break;
            case '\t': esc = "\\t"; break;
            default:
                // Other control characters become \x and two hex digits, so 0x1B prints as \x1b.
                // buf has no terminator, so this branch writes it by length and moves `run`
                // itself; the `continue` then skips the shared code below, where esc would be
                // null.
                if (c < 0x20 || c == 0x7f) {
                    buf[0] = '\\';
                    buf[1] = 'x';
                    buf[2] = hex[c >> 4];
                    buf[3] = hex[c & 15];
                    _put(sink, s.substr(run, i - run));
                    sink->put(sink, buf, 4);
                    run = i + 1;
                }
                continue;
        }
        _put(sink, s.substr(run, i - run));
        _put(sink, esc);
        run = i + 1;
    }
    _put(sink, s.substr(run));
    _put(sink, "\"");
}

// The %v form of any argument; also what %s prints for a non-text argument.
void _value_text(Num_Buf& out, const Directive& dir, const Fmt_Arg& a) {
    switch (a.kind) {
        case Fmt_Arg::Kind::Text: out.add(a.text); break;
        case Fmt_Arg::Kind::Int:
            _format_int(out, dir, a.i < 0, a.i < 0 ? 0 - static_cast<u64>(a.i) : static_cast<u64>(a.i), 10, false);
            break;
        case Fmt_Arg::Kind::Uint: _format_int(out, dir, false, a.u, 10, false); break;
        case Fmt_Arg::Kind::Float: _format_float(out, dir, a.f, 'v'); break;
        case Fmt_Arg::Kind::Bool: out.add(a.b ? "true" : "false"); break;
        case Fmt_Arg::Kind::Enum:
            // The name is empty when the enum's type has no to_text, and the number stands in for
            // it.
            if (!a.text.empty()) out.add(a.text);
            else _format_int(out, dir, a.i < 0, a.i < 0 ? 0 - static_cast<u64>(a.i) : static_cast<u64>(a.i), 10, false);
            break;
        case Fmt_Arg::Kind::List:
            out.add('[');
            for (i64 k = 0; k < a.i; ++k) {
                if (k) out.add(' ');
                out.add(a.list[k]);
            }
            out.add(']');
            break;
        case Fmt_Arg::Kind::Pointer: {
            // A fresh directive keeps the caller's plus, space and precision from putting anything
            // between "0x" and the digits.
            Directive hex_dir;
            out.add("0x");
            _format_int(out, hex_dir, false, reinterpret_cast<uintptr_t>(a.p), 16, false);
            break;
        }
    }
}

// Renders one argument under one verb. Text goes to _emit directly and so is not bound by the size
// of Num_Buf; a verb that does not suit the argument's kind mostly falls back to _value_text.
void _render(Fmt_Sink* sink, const Directive& dir, const Fmt_Arg& a) {
    Num_Buf num;
    switch (dir.verb) {
        case 's':
        case 'v':
            if (a.kind == Fmt_Arg::Kind::Text) {
                std::string_view t = a.text;
                if (dir.precision >= 0) t = _cut_points(t, static_cast<usize>(dir.precision));
                _emit(sink, dir, t, false);
                return;
            }
            if (a.kind == Fmt_Arg::Kind::Float && dir.verb == 'v' && dir.precision >= 0) {
                _format_float(num, dir, a.f, 'f');
            } else {
                // Precision cuts text and sets decimals, but under %s and %v it must not pad
                // integers: without this "%.2v" of 7 would print "07".
                Directive plain = dir;
                plain.precision = -1;
                _value_text(num, plain, a);
            }
            _emit(sink, dir, num.view(), a.kind != Fmt_Arg::Kind::Bool);
            return;
        case 'd':
        case 'i':
            switch (a.kind) {
                case Fmt_Arg::Kind::Int:
                case Fmt_Arg::Kind::Enum:
                    _format_int(num, dir, a.i < 0, a.i < 0 ? 0 - static_cast<u64>(a.i) : static_cast<u64>(a.i), 10,
                                false);
                    break;
                case Fmt_Arg::Kind::Uint: _format_int(num, dir, false, a.u, 10, false); break;
                case Fmt_Arg::Kind::Float: {
                    f64 v = a.f;
                    bool neg = v < 0;
                    f64 mag = neg ? -v : v;
                    // Converting a float beyond the range of u64 is undefined, so magnitudes from
                    // 1.8e19 up print as the largest u64.
                    u64 m = mag >= 1.8e19 ? ~0ull : static_cast<u64>(mag);
                    // The fraction is cut toward zero, and the sign goes when nothing is left:
                    // -2.7 prints "-2" and -0.5 prints "0", not "-0".
                    _format_int(num, dir, neg && m != 0, m, 10, false);
                    break;
                }
                case Fmt_Arg::Kind::Bool: num.add(a.b ? '1' : '0'); break;
                default: _value_text(num, dir, a); break;
            }
            _emit(sink, dir, num.view(), true);
            return;
        case 'x':
        case 'X': {
            bool upper = dir.verb == 'X';
            // Text prints as two hex digits per byte, "Az" as "417a". It is built in a string
            // because its length has no bound.
            if (a.kind == Fmt_Arg::Kind::Text) {
                static const char lo[] = "0123456789abcdef";
                static const char up[] = "0123456789ABCDEF";
                const char* h = upper ? up : lo;
                std::string s;
                s.reserve(a.text.size() * 2);
                for (char c : a.text) {
                    s.push_back(h[static_cast<u8>(c) >> 4]);
                    s.push_back(h[static_cast<u8>(c) & 15]);
                }
                _emit(sink, dir, s, false);
                return;
            }
            // A negative number keeps its sign instead of showing its two's complement: -255
            // prints "-ff".
            if (a.kind == Fmt_Arg::Kind::Int)
                _format_int(num, dir, a.i < 0, a.i < 0 ? 0 - static_cast<u64>(a.i) : static_cast<u64>(a.i), 16,
                            upper);
            else if (a.kind == Fmt_Arg::Kind::Uint)
                _format_int(num, dir, false, a.u, 16, upper);
            else
                _value_text(num, dir, a);
            _emit(sink, dir, num.view(), true);
            return;
        }
        case 'f':
        case 'F':
        case 'e':
        case 'E':
        case 'g':
        case 'G': {
            f64 v = 0;
            switch (a.kind) {
                case Fmt_Arg::Kind::Float: v = a.f; break;
                case Fmt_Arg::Kind::Int: v = static_cast<f64>(a.i); break;
                case Fmt_Arg::Kind::Uint: v = static_cast<f64>(a.u); break;
                case Fmt_Arg::Kind::Bool: v = a.b ? 1 : 0; break;
                default: _value_text(num, dir, a); _emit(sink, dir, num.view(), false); return;
            }
            _format_float(num, dir, v, dir.verb);
            _emit(sink, dir, num.view(), true);
            return;
        }
        case 'c': {
            // A negative Int turns into a huge u64 here, so the range check below catches it as
            // well and U+FFFD is printed.
            u64 cp = a.kind == Fmt_Arg::Kind::Int    ? static_cast<u64>(a.i)
                     : a.kind == Fmt_Arg::Kind::Uint ? a.u
                                                     : 0xFFFD;
            if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
            if (cp < 0x80) {
                num.add(static_cast<char>(cp));
            } else if (cp < 0x800) {
                num.add(static_cast<char>(0xC0 | (cp >> 6)));
                num.add(static_cast<char>(0x80 | (cp & 0x3F)));
            } else if (cp < 0x10000) {
                // Three-byte form, four bits and then six and six: 0x20AC gives E2 82 AC.
                num.add(static_cast<char>(0xE0 | (cp >> 12)));
                num.add(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                num.add(static_cast<char>(0x80 | (cp & 0x3F)));
            } else {
                num.add(static_cast<char>(0xF0 | (cp >> 18)));
                num.add(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
                num.add(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
                num.add(static_cast<char>(0x80 | (cp & 0x3F)));
            }
            _emit(sink, dir, num.view(), false);
            return;
        }
        // Quoted output bypasses _emit, so width, precision and flags have no effect on it.
        case 'q': {
            if (a.kind == Fmt_Arg::Kind::List) {
                _put(sink, "[");
                for (i64 k = 0; k < a.i; ++k) {
                    if (k) _put(sink, " ");
                    _put_quoted(sink, a.list[k]);
                }
                _put(sink, "]");
            } else if (a.kind == Fmt_Arg::Kind::Text) {
                _put_quoted(sink, a.text);
            } else {
                _value_text(num, Directive{}, a);
                _put_quoted(sink, num.view());
            }
            return;
        }
        default:
            break;
    }
}

}  // namespace

// Arguments are used strictly in order, one per valid directive. Mistakes in the text show up in
// the output as "%!" marks instead of failing, and surplus arguments are ignored.
void format_to_sink(Fmt_Sink* sink, std::string_view fmt, std::span<const Fmt_Arg> args) {
    usize next_arg = 0;
    usize i = 0;
    while (i < fmt.size()) {
        usize pct = fmt.find('%', i);
        if (pct == std::string_view::npos) {
            _put(sink, fmt.substr(i));
            return;
        }
        _put(sink, fmt.substr(i, pct - i));
        i = pct + 1;
        if (i >= fmt.size()) {
            _put(sink, "%");
            return;
        }
        if (fmt[i] == '%') {
            _put(sink, "%");
            ++i;
            continue;
        }
        Directive dir;
        // Takes every leading "0" as a flag, so the width after it starts at a nonzero digit:
        // "%02d" is zero fill and width 2.
        for (; i < fmt.size(); ++i) {
            char c = fmt[i];
            if (c == '-') dir.left = true;
            else if (c == '0') dir.zero = true;
            else if (c == '+') dir.plus = true;
            else if (c == ' ') dir.space = true;
            else break;
        }
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
            dir.width = (dir.width < 0 ? 0 : dir.width) * 10 + (fmt[i] - '0');
            // Clamping after each digit keeps the int from overflowing however long the digit run
            // is, and bounds the padding.
            if (dir.width > 4096) dir.width = 4096;
            ++i;
        }
        if (i < fmt.size() && fmt[i] == '.') {
            ++i;
            // A "." without digits means precision 0, as in printf.
            dir.precision = 0;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9') {
                dir.precision = dir.precision * 10 + (fmt[i] - '0');
                if (dir.precision > 4096) dir.precision = 4096;
                ++i;
            }
        }
        // Length modifiers from C habits ("%lld", "%zu") carry no meaning here.
        while (i < fmt.size() && (fmt[i] == 'l' || fmt[i] == 'h' || fmt[i] == 'z' || fmt[i] == 'j' || fmt[i] == 't'))
            ++i;
        if (i >= fmt.size()) {
            _put(sink, "%!(NOVERB)");
            return;
        }
        dir.verb = fmt[i] == 'u' ? 'd' : fmt[i];
        ++i;
        // A bad verb uses up no argument, so the directives after it still match: "%y %d" with 7
        // gives "%!y(BADVERB) 7".
        if (std::strchr("svdixXfFeEgGcq", dir.verb) == nullptr) {
            _put(sink, "%!");
            _put(sink, std::string_view(&dir.verb, 1));
            _put(sink, "(BADVERB)");
            continue;
        }
        if (next_arg >= args.size()) {
            _put(sink, "%!");
            _put(sink, std::string_view(&dir.verb, 1));
            _put(sink, "(MISSING)");
            continue;
        }
        _render(sink, dir, args[next_arg++]);
    }
}

namespace {
// Serves both std::string and std::pmr::string. The lambda captures nothing and so converts to the
// plain function pointer; its downcast holds because this constructor installs it on its own type
// only.
template <class S>
struct String_Sink : Fmt_Sink {
    S* out;
    explicit String_Sink(S* s) : out(s) {
        put = [](Fmt_Sink* self, const char* b, usize n) { static_cast<String_Sink*>(self)->out->append(b, n); };
    }
};

struct Buffer_Sink : Fmt_Sink {
    char* buf;
    usize cap;
    usize len = 0;
    Buffer_Sink(char* b, usize c) : buf(b), cap(c) {
        put = [](Fmt_Sink* self, const char* b2, usize n) {
            auto* s = static_cast<Buffer_Sink*>(self);
            // len never passes cap, so this cannot wrap. Once the buffer is full each further call
            // copies nothing, and the formatter runs on to its end.
            usize room = s->cap - s->len;
            usize k = n < room ? n : room;
            if (k) std::memcpy(s->buf + s->len, b2, k);
            s->len += k;
        };
    }
};
}  // namespace

void format_append(std::string& out, std::string_view fmt, std::span<const Fmt_Arg> args) {
    String_Sink<std::string> sink(&out);
    format_to_sink(&sink, fmt, args);
}

void format_append(std::pmr::string& out, std::string_view fmt, std::span<const Fmt_Arg> args) {
    String_Sink<std::pmr::string> sink(&out);
    format_to_sink(&sink, fmt, args);
}

usize format_into(char* buf, usize cap, std::string_view fmt, std::span<const Fmt_Arg> args) {
    Buffer_Sink sink(buf, cap);
    format_to_sink(&sink, fmt, args);
    // The count after cutting, not the length the full text would need, so a result equal to cap
    // may mean that text was lost.
    return sink.len;
}

std::string age_text(f64 seconds) {
    // The comparison is false for NaN too, so it counts as 0 along with negative spans.
    const i64 s = seconds > 0 ? i64(seconds) : 0;
    if (s < 60) return format("%d s", s);
    if (s < 3600) return format("%d min", s / 60);
    // Hours run up to 47 so that days start at 2 and "1 days" never appears; divisions cut, so 119
    // seconds read "1 min".
    if (s < 48 * 3600) return format("%d h", s / 3600);
    return format("%d days", s / 86400);
}

}  // namespace brenvik
