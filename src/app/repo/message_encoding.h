// Commit messages in the encoding git keeps a repository's messages in
// (i18n.commitEncoding). git labels every new commit with that encoding and
// takes the message's bytes as they come, so a message the user wrote (text
// of the window, UTF-8) is written in it before git sees it; a message git
// gave in it (MERGE_MSG, the last commit's for an amend) is shown as text
// and, left as it was, goes back as its own bytes. Worker threads only: the
// setting is asked of git.
#pragma once

#include <memory_resource>
#include <string_view>

#include "git/types.h"

namespace brenvik {

// The encoding name as git reads it; empty when unset or a name of UTF-8.
std::string_view commit_encoding(const Repo& repo, std::pmr::memory_resource* mem);
bool is_utf8_encoding(std::string_view name);

struct Message_Bytes {
    bool ok = false;
    std::string_view bytes;  // in `mem`; `text` itself when nothing changes
    std::string_view error;  // when not ok: what cannot be written, and why (a clause)
    std::string_view bad;    // when not ok: the character the encoding has none for, if that is why
};

// UTF-8 text in the encoding `encoding` (empty: UTF-8, unchanged). Fails,
// naming the first character, when the encoding cannot hold one, and when
// the text is not UTF-8: nothing is guessed or dropped.
Message_Bytes message_encode(std::string_view text, std::string_view encoding, std::pmr::memory_resource* mem);
// The same, in the repository's own encoding.
Message_Bytes message_in_commit_encoding(const Repo& repo, std::string_view text, std::pmr::memory_resource* mem);
// Bytes in `encoding` as UTF-8 text; not ok when they are not that
// encoding's (or it is unknown).
Message_Bytes message_decode(std::string_view bytes, std::string_view encoding, std::pmr::memory_resource* mem);

}  // namespace brenvik
