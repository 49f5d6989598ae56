// Masking of credentials in remote addresses. Wherever an address is shown,
// toasted or logged, the password or token in its user part is replaced by
// "***"; the configured remote itself is never rewritten.
#pragma once

#include <string>
#include <string_view>

namespace brenvik {

// Masks every "scheme://user:secret@host" in `text` (a bare address or a whole
// message such as git's error output). "user:secret@" becomes "user:***@";
// a bare "token@" on http(s) and ftp(s) becomes "***@", while a bare user of
// other schemes ("ssh://git@host") is a login name and stays.
std::string mask_url_secrets(std::string_view text);

}  // namespace brenvik
