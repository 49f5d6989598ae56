#include "core/url.h"

#include "core/types.h"

namespace brenvik {
namespace {

bool _is_scheme_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
           c == '.';
}

// Characters that end an address embedded in a message.
bool _ends_authority(char c) {
    return c == '/' || c == '?' || c == '#' || c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '"' ||
           c == '\'' || c == '<' || c == '>' || c == '`' || c == '\0';
}

bool _bare_user_is_secret(std::string_view scheme) {
    auto eq = [](std::string_view a, std::string_view b) {
        if (a.size() != b.size()) return false;
        for (usize i = 0; i < a.size(); ++i) {
            char c = a[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != b[i]) return false;
        }
        return true;
    };
    return eq(scheme, "http") || eq(scheme, "https") || eq(scheme, "ftp") || eq(scheme, "ftps");
}

}  // namespace

std::string mask_url_secrets(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    usize copied = 0;
    usize pos = 0;
    while ((pos = text.find("://", pos)) != std::string_view::npos) {
        usize scheme_begin = pos;
        while (scheme_begin > 0 && _is_scheme_char(text[scheme_begin - 1])) --scheme_begin;
        usize auth_begin = pos + 3;
        usize auth_end = auth_begin;
        while (auth_end < text.size() && !_ends_authority(text[auth_end])) ++auth_end;
        std::string_view authority = text.substr(auth_begin, auth_end - auth_begin);
        usize at = authority.rfind('@');
        if (scheme_begin == pos || at == std::string_view::npos) {
            pos = auth_begin;
            continue;
        }
        std::string_view userinfo = authority.substr(0, at);
        std::string_view scheme = text.substr(scheme_begin, pos - scheme_begin);
        usize colon = userinfo.find(':');
        out.append(text.substr(copied, auth_begin - copied));
        if (colon != std::string_view::npos) {
            out.append(userinfo.substr(0, colon));
            out.append(":***");
        } else if (_bare_user_is_secret(scheme)) {
            out.append("***");
        } else {
            out.append(userinfo);
        }
        copied = auth_begin + at;  // the "@" and the host are copied as they are
        pos = auth_end;
    }
    out.append(text.substr(copied));
    return out;
}

}  // namespace brenvik
