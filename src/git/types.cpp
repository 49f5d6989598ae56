// Object ids and the names of the git layer's enums.
#include "git/types.h"

namespace brenvik {
namespace {

// Converts object ids between hex text and a fixed 32-byte record, and spells enum values as text.
// The record stores no length: parse_oid leaves the tail zero for a 40-digit id, and oid_hex has
// oid_is_sha256 look at that tail to choose how many digits to print. No function keeps state
// between calls.
int _hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

Parsed_Oid parse_oid(std::string_view text) {
    Parsed_Oid r;
    if (text.size() != 40 && text.size() != 64) return r;
    // Both accepted lengths are even, so i + 1 stays in range.
    for (usize i = 0; i < text.size(); i += 2) {
        int hi = _hex_value(text[i]);
        int lo = _hex_value(text[i + 1]);
        // A fresh result drops the bytes already decoded before the bad digit.
        if (hi < 0 || lo < 0) return Parsed_Oid{};
        // "a7" gives 10 << 4 | 7, which is 167.
        r.id.bytes[i / 2] = static_cast<u8>(hi << 4 | lo);
    }
    r.ok = true;
    return r;
}

bool oid_is_zero(const Object_Id& id) { return id == Object_Id{}; }

bool oid_is_sha256(const Object_Id& id) {
    for (usize i = 20; i < 32; ++i)
        if (id.bytes[i] != 0) return true;
    return false;
}

Oid_Hex oid_hex(const Object_Id& id) {
    static constexpr char kDigits[] = "0123456789abcdef";
    Oid_Hex h;
    // The zero id has a zero tail too, so it prints as 40 zeros.
    usize n = oid_is_sha256(id) ? 32 : 20;
    for (usize i = 0; i < n; ++i) {
        h.digits[2 * i] = kDigits[id.bytes[i] >> 4];
        h.digits[2 * i + 1] = kDigits[id.bytes[i] & 15];
    }
    // At most 64, which fills digits with no room for a terminator; readers must go by size.
    h.size = static_cast<u8>(2 * n);
    return h;
}

std::string_view to_text(Repo_State s) {
    switch (s) {
        case Repo_State::Clean: return "Clean";
        case Repo_State::Merging: return "Merging";
        case Repo_State::Rebasing: return "Rebasing";
        case Repo_State::Rebasing_Interactive: return "Rebasing_Interactive";
        case Repo_State::Cherry_Picking: return "Cherry_Picking";
        case Repo_State::Reverting: return "Reverting";
        case Repo_State::Bisecting: return "Bisecting";
        case Repo_State::Applying: return "Applying";
    }
    // Reached only by a value outside the enumerators; with no default case, compilers can warn
    // about an unhandled one.
    return "?";
}

std::string_view to_text(Status_Kind k) {
    switch (k) {
        case Status_Kind::Ordinary: return "Ordinary";
        case Status_Kind::Renamed: return "Renamed";
        case Status_Kind::Unmerged: return "Unmerged";
        case Status_Kind::Untracked: return "Untracked";
        case Status_Kind::Ignored: return "Ignored";
    }
    return "?";
}

std::string_view to_text(Ref_Kind k) {
    switch (k) {
        case Ref_Kind::Branch: return "Branch";
        case Ref_Kind::Remote: return "Remote";
        case Ref_Kind::Tag: return "Tag";
        case Ref_Kind::Stash: return "Stash";
        case Ref_Kind::Other: return "Other";
    }
    return "?";
}

// The views returned point at string literals, so they never expire.
std::string_view to_text(Remote_Kind k) {
    switch (k) {
        case Remote_Kind::Fetch: return "Fetch";
        case Remote_Kind::Pull: return "Pull";
        case Remote_Kind::Push: return "Push";
    }
    return "?";
}

}  // namespace brenvik
