// Addresses are read the way git and its transports read them where it
// matters for secrets: the user part ends at the last "@" before the host's
// path, so a password with quotes, blanks or "@" in it is masked whole; and
// the way a user reads them where git does not: a password holding a raw
// "/" is a password too.
#include "core/url.h"

#include <algorithm>

#include "core/types.h"
#include "core/utf8.h"

namespace brenvik {
namespace {

bool _is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// Characters that end an authority: its path, and the end of a line of a
// message (an address never spans lines).
bool _ends_authority(char c) { return c == '/' || c == '\n' || c == '\r' || c == '\0'; }

bool _bare_user_is_secret(std::string_view scheme) {
    return ascii_iequal(scheme, "http") || ascii_iequal(scheme, "https") ||
           ascii_iequal(scheme, "ftp") || ascii_iequal(scheme, "ftps");
}

// The authority that starts at `from`: up to its path or the line's end.
std::string_view _authority_at(std::string_view text, usize from) {
    usize end = from;
    while (end < text.size() && !_ends_authority(text[end])) ++end;
    return text.substr(from, end - from);
}

// Characters that end an address inside a message: a blank, a quote or a
// bracket around it, or the line's end.
bool _ends_address(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0' || c == '\'' || c == '"' || c == '<' ||
           c == '>' || c == '`';
}

bool _all_digits(std::string_view s) {
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// The length of the user part of the address whose authority starts at
// `from` (up to its "@"); npos when it has none. Normally it runs to the last
// "@" before the path. A password typed with a raw "/" (or one holding a
// "/" after its first "@") ends the authority early, where git ends it too,
// yet still reads as a password: an authority of "name:" and something that
// is no port, followed in the same address by an "@", is a user part up to
// the last "@" before the next "/". So does one holding a line break, which
// ends the authority as a line of a message ends.
usize _user_info_length(std::string_view text, usize from) {
    const std::string_view authority = _authority_at(text, from);
    const usize at = authority.rfind('@');
    if (at != std::string_view::npos) return at;
    if (authority.starts_with('[')) return std::string_view::npos;  // an IPv6 host
    const usize colon = authority.find(':');
    if (colon == std::string_view::npos || colon == 0 || (colon + 1 < authority.size() &&
                                                          _all_digits(authority.substr(colon + 1))))
        return std::string_view::npos;
    usize end = from + authority.size();
    // A line break that ends the authority may stand inside the password:
    // the address goes on over line breaks to the "@" before the host.
    const bool broken = end < text.size() && (text[end] == '\n' || text[end] == '\r');
    while (end < text.size() && (!_ends_address(text[end]) || (broken && (text[end] == '\n' || text[end] == '\r'))))
        ++end;
    const std::string_view address = text.substr(from, end - from);
    const usize first = address.find('@', authority.size());
    if (first == std::string_view::npos) return std::string_view::npos;
    const usize host_end = std::min(address.find('/', first), address.size());
    return address.substr(0, host_end).rfind('@');
}

// "user:***", "***" or the user part itself, as an address shows it.
std::string _masked_user_info(std::string_view scheme, std::string_view user_info) {
    const usize colon = user_info.find(':');
    if (colon != std::string_view::npos) return std::string(user_info.substr(0, colon)) + ":***";
    if (_bare_user_is_secret(scheme)) return "***";
    return std::string(user_info);
}

}  // namespace

Url_Parts url_split(std::string_view url) {
    Url_Parts p;
    const usize sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return p;
    for (usize i = 0; i < sep; ++i)
        if (!_is_scheme_char(url[i])) return p;
    p.ok = true;
    p.scheme = url.substr(0, sep);
    usize from = sep + 3;
    const usize at = _user_info_length(url, from);
    if (at != std::string_view::npos) {
        p.has_user_info = true;
        p.user_info = url.substr(from, at);
        from += at + 1;
    }
    std::string_view authority = _authority_at(url, from);
    p.path = url.substr(from + authority.size());
    usize colon = std::string_view::npos;
    if (authority.starts_with('[')) {
        const usize close = authority.find(']');
        if (close != std::string_view::npos && close + 1 < authority.size() && authority[close + 1] == ':')
            colon = close + 1;
    } else {
        colon = authority.find(':');
    }
    p.host = authority.substr(0, colon);
    if (colon != std::string_view::npos) p.port = authority.substr(colon + 1);
    return p;
}

std::string mask_url_secrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    usize copied = 0;
    usize pos = 0;
    while ((pos = text.find("://", pos)) != std::string_view::npos) {
        usize scheme_begin = pos;
        while (scheme_begin > 0 && _is_scheme_char(text[scheme_begin - 1])) --scheme_begin;
        const usize auth_begin = pos + 3;
        const usize at = scheme_begin == pos ? std::string_view::npos : _user_info_length(text, auth_begin);
        if (at == std::string_view::npos) {
            pos = auth_begin;
            continue;
        }
        const std::string_view scheme = text.substr(scheme_begin, pos - scheme_begin);
        out.append(text.substr(copied, auth_begin - copied));
        out.append(_masked_user_info(scheme, text.substr(auth_begin, at)));
        copied = auth_begin + at;  // the "@" and the host are copied as they are
        pos = copied;              // an authority ends where a next address's "//" is
    }
    out.append(text.substr(copied));
    return out;
}

std::string url_restore_secret(std::string_view typed, std::string_view original) {
    const Url_Parts real = url_split(original), now = url_split(typed);
    if (!real.ok || !real.has_user_info || !now.ok || !now.has_user_info) return std::string(typed);
    const std::string shown = _masked_user_info(real.scheme, real.user_info);
    if (shown == real.user_info || now.user_info != shown) return std::string(typed);
    if (!ascii_iequal(now.scheme, real.scheme) || !ascii_iequal(now.host, real.host) ||
        now.port != real.port)
        return std::string(typed);
    const usize from = usize(now.user_info.data() - typed.data());
    std::string out(typed.substr(0, from));
    out.append(real.user_info);
    out.append(typed.substr(from + now.user_info.size()));
    return out;
}

std::string_view url_folder_name(std::string_view url) {
    std::string_view t = url;
    while (t.ends_with('/')) t.remove_suffix(1);
    if (t.ends_with(".git")) t.remove_suffix(4);
    while (t.ends_with('/')) t.remove_suffix(1);
    const Url_Parts p = url_split(t);
    if (p.ok) {
        std::string_view path = p.path;
        while (path.starts_with('/')) path.remove_prefix(1);
        if (path.empty()) return p.host;
        const usize slash = path.rfind('/');
        return slash == std::string_view::npos ? path : path.substr(slash + 1);
    }
    // A scp-like "user@host:path" (or a "user:token@host" typed as one): what
    // stands before an "@" ahead of the first "/" is never the name.
    const usize at = t.substr(0, t.find('/')).rfind('@');
    if (at != std::string_view::npos) t.remove_prefix(at + 1);
    const usize cut = t.find_last_of("/:");
    return cut == std::string_view::npos ? t : t.substr(cut + 1);
}

}  // namespace brenvik
