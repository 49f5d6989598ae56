// Remote addresses: their parts, the masking of credentials wherever an
// address is shown, toasted or logged (the password or token of the user
// part becomes "***"; the configured remote itself is never rewritten), the
// way a masked password typed back finds its way home, and the folder name
// an address suggests.
#pragma once

#include <string>
#include <string_view>

namespace brenvik {

// One "scheme://[user-info@]host[:port][/path]" address, as views into it.
// The authority runs from "://" to the first "/" (or line break); the user
// part to the last "@" inside it, so that a user part holds whatever bytes
// it holds. An authority of "name:" and something other than a port, with
// an "@" later in the address, is a password typed with a raw "/": the user
// part then runs to the last "@" before the host.
struct Url_Parts {
    bool ok = false;  // "scheme://" leads the text
    std::string_view scheme;
    bool has_user_info = false;
    std::string_view user_info;  // without its "@"
    std::string_view host;       // "[...]" kept around an IPv6 address
    std::string_view port;       // without its ":"; empty when none
    std::string_view path;       // from its "/"; empty when none
};
Url_Parts url_split(std::string_view url);

// Masks every "scheme://user:secret@host" in `text` (a bare address or a whole
// message such as git's error output). "user:secret@" becomes "user:***@";
// a bare "token@" on http(s) and ftp(s) becomes "***@", while a bare user of
// other schemes ("ssh://git@host") is a login name and stays, as does the
// user of a scp-like "git@host:path", which carries no password.
std::string mask_url_secrets(std::string_view text);

// The address the user typed, with the stored secret of `original` put back
// where the typed one keeps its masked user part ("user:***@") and still
// names the same scheme, host and port; as typed everywhere else, so that a
// password never goes to a host it was not given for.
std::string url_restore_secret(std::string_view typed, std::string_view original);

// The folder a clone of `url` is named after: the last part of its path, or
// its host when it has none; never anything of its user part.
std::string_view url_folder_name(std::string_view url);

}  // namespace brenvik
