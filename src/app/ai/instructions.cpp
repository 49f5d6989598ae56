// Skill files and the instruction text. A skill path names a file or a
// folder holding "SKILL.md"; the file's head (at most 32 KiB, cut at its last
// line break) must be valid UTF-8, and an optional front matter between two
// "---" lines may name the skill.
#include "app/ai/instructions.h"

#include <sys/stat.h>

#include <optional>

#include "app/ai/commit.h"
#include "app/ai/types.h"
#include "app/app.h"
#include "app/toast.h"
#include "core/file_read.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"

namespace brenvik {

// An edit that changes the length of a built-in prompt stops the build here until the number is
// changed with it; an edit that keeps the length passes.
static_assert(AI_COMMIT_PROMPT.size() == 351);
static_assert(AI_MERGE_PROMPT.size() == 157);

namespace {

// "." and ".." elements resolved without touching the file system.
std::string _clean_path(std::string_view path) {
    bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> parts;
    usize i = 0;
    while (i <= path.size()) {
        usize slash = path.find('/', i);
        if (slash == std::string_view::npos) slash = path.size();
        std::string_view part = path.substr(i, slash - i);
        i = slash + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            // A ".." takes back the element before it, so "a/b/../SKILL.md" becomes "a/SKILL.md".
            // With nothing to take back, a relative path keeps it ("../x" stays as it is) and an
            // absolute one drops it, since the root has no parent.
            if (!parts.empty() && parts.back() != "..") parts.pop_back();
            else if (!absolute) parts.push_back(part);
            continue;
        }
        parts.push_back(part);
    }
    std::string out = absolute ? "/" : "";
    for (usize k = 0; k < parts.size(); ++k) {
        if (k > 0) out += '/';
        out += parts[k];
    }
    // A relative path whose elements cancel out, such as "a/..", still has to name a folder, so it
    // becomes "." and not the empty text.
    if (out.empty()) out = ".";
    return out;
}

// Drops a character cut off by a byte limit: a lead byte in the last three
// bytes whose sequence would need more bytes than are left.
void _drop_broken_tail(std::string& s) {
    usize n = s.size();
    for (usize k = 1; k <= 3 && k <= n; ++k) {
        u8 c = static_cast<u8>(s[n - k]);
        if (utf8_is_cont(c)) continue;
        if (c < 0x80) return;
        // The lead byte gives the length of its sequence. If the text ends in E2 82, the lead byte
        // is found at k = 2 but wants 3 bytes, so both bytes go; with its third byte present the
        // character is complete and stays.
        usize want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
        if (want > k) s.resize(n - k);
        return;
    }
}

// The first 32 KiB of a regular file, cut at its last line break within
// them; nullopt when the path is no regular file or cannot be read. Read
// as the settings files are: a FIFO or a device in the file's place is
// never opened.
std::optional<std::string> _ai_read_head(const std::string& path) {
    std::string buf;
    // One byte more than the limit is asked for so that a longer file can be told from one of
    // exactly 32768 bytes, which is kept whole.
    if (!read_regular_file(path, kAiSkillMax + 1, buf, /*cut=*/true).ok()) return std::nullopt;
    if (buf.size() > kAiSkillMax) {
        usize nl = std::string_view(buf).substr(0, kAiSkillMax).rfind('\n');
        // Without a usable line break the cut falls at the limit itself and may split a character.
        // The broken tail must then go, or the UTF-8 check in `ai_skills_load` would reject the
        // whole skill.
        buf.resize(nl != std::string_view::npos && nl > 0 ? nl : kAiSkillMax);
        _drop_broken_tail(buf);
    }
    return buf;
}

// Scans line by line for the first one that begins with "name:" and returns a view into `matter`.
// The key has to start in the first column, so an indented "name:" belonging to a nested entry is
// passed over.
std::string_view _name_from_front_matter(std::string_view matter) {
    usize i = 0;
    while (i < matter.size()) {
        usize nl = matter.find('\n', i);
        if (nl == std::string_view::npos) nl = matter.size();
        std::string_view line = matter.substr(i, nl - i);
        i = nl + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!line.starts_with("name:")) continue;
        std::string_view value = trim(line.substr(5));
        // One pair of matching quotes is removed, then the inside trimmed again. The size test
        // keeps a lone quote from counting as both ends of a pair.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = trim(value.substr(1, value.size() - 2));
        return value;  // an empty value ends the search without a name
    }
    return {};
}

// A file called "SKILL.md", in whatever case, says nothing about the skill, so its folder gives
// the name: "skills/tests/SKILL.md" gives "tests". Another file gives its own name without the
// last extension, so "skills/tests.md" gives "tests" too. A bare "SKILL.md" has no folder and
// gives an empty name.
std::string_view _name_from_path(std::string_view resolved) {
    usize slash = resolved.rfind('/');
    std::string_view base = slash == std::string_view::npos ? resolved : resolved.substr(slash + 1);
    std::string lower(base);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (lower == "skill.md") {
        std::string_view dir = slash == std::string_view::npos ? std::string_view() : resolved.substr(0, slash);
        usize up = dir.rfind('/');
        return up == std::string_view::npos ? dir : dir.substr(up + 1);
    }
    usize dot = base.rfind('.');
    return dot == std::string_view::npos ? base : base.substr(0, dot);
}

}  // namespace

// The folder test follows symbolic links, so a link to a folder is treated as that folder. Whether
// the "SKILL.md" exists is not checked here; a missing one shows up when `_ai_read_head` fails.
std::string ai_skill_resolve(std::string_view path) {
    std::string p(path);
    struct stat st{};
    if (!p.empty() && ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return _clean_path(p + "/SKILL.md");
    return p;
}

// Front matter counts only if the very first line, after an optional byte order mark, is "---" and
// a later line closes it. With no closing line `body` remains the whole text, so a document that
// merely opens with a rule loses nothing.
Ai_Skill_Head _ai_skill_name(std::string_view head, std::string_view resolved) {
    std::string_view text = head;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
    Ai_Skill_Head out;
    out.body = text;
    usize nl = text.find('\n');
    if (nl != std::string_view::npos && _ai_trim_right(text.substr(0, nl)) == "---") {
        usize pos = nl + 1;
        while (pos <= text.size()) {
            usize end = text.find('\n', pos);
            std::string_view line = text.substr(pos, (end == std::string_view::npos ? text.size() : end) - pos);
            if (_ai_trim_right(line) == "---") {
                // Passes on just the lines between the two markers; `pos` is still the start of
                // the closing one.
                out.name = _name_from_front_matter(text.substr(nl + 1, pos - (nl + 1)));
                out.body = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
                break;
            }
            if (end == std::string_view::npos) break;
            pos = end + 1;
        }
    }
    if (out.name.empty()) out.name = _name_from_path(resolved);
    out.body = _ai_trim_right(out.body);
    return out;
}

// A file that can't be read or isn't valid UTF-8 still yields an entry, with `found` false and a
// name taken from its path, so the result lines up with `paths` index by index.
std::vector<Ai_Skill> ai_skills_load(Str_List paths) {
    std::vector<Ai_Skill> skills;
    skills.reserve(paths.size());
    for (std::string_view path : paths) {
        Ai_Skill skill;
        skill.path = std::string(path);
        std::string resolved = ai_skill_resolve(path);
        std::optional<std::string> head = _ai_read_head(resolved);
        if (head && ai_utf8_valid(*head)) {
            Ai_Skill_Head h = _ai_skill_name(*head, resolved);
            skill.name = std::string(h.name);
            skill.text = std::string(h.body);
            skill.found = true;
        } else {
            skill.name = std::string(_ai_skill_name({}, resolved).name);
        }
        skills.push_back(std::move(skill));
    }
    return skills;
}

// Joins the parts in a fixed order: prompt, guidance paragraphs, then the data sentence. That
// sentence is added here, not in the default prompts, so a prompt written by the user carries it
// as well.
std::string ai_instructions(std::string_view prompt, std::span<const Ai_Skill> skills, Ai_Kind kind) {
    std::string out;
    std::string_view p = trim(prompt);
    out += p.empty() ? ai_default_prompt(kind) : p;
    for (const Ai_Skill& skill : skills) {
        if (!skill.found || skill.text.empty()) continue;
        // The skill's text goes in as an argument and not as part of the format string, so a "%"
        // in it is not read as a directive.
        const Fmt_Arg args[] = {Fmt_Arg(skill.name), Fmt_Arg(skill.text)};
        format_append(out, "\n\nGuidance (%s):\n%s", args);
    }
    out += "\n\n";
    out += kind == Ai_Kind::Commit ? kAiCommitDataSafety : kAiMergeDataSafety;
    return out;
}

std::string ai_kind_instructions(const App& app, Ai_Kind kind) {
    const Workspace_Data& ws = app.ws.data;
    bool commit = kind == Ai_Kind::Commit;
    std::vector<Ai_Skill> skills = ai_skills_load(commit ? ws.ai_commit_skills : ws.ai_merge_skills);
    for (const Ai_Skill& skill : skills)
        if (!skill.found) logf(Log_Level::Warn, "ai", "skill %q could not be read; skipped", skill.path);
    return ai_instructions(commit ? ws.ai_commit_prompt : ws.ai_merge_prompt, skills, kind);
}

// The limit is counted in bytes and is inclusive. Two skills at the full 32768 bytes already make
// 65536, so with any prompt added they no longer fit a command-line provider.
bool ai_instructions_fit(std::string_view instructions) {
    Ai_Provider provider = ai_state().provider;
    usize limit = provider == Ai_Provider::Device ? kAiInstructionsDeviceMax : kAiInstructionsMax;
    if (instructions.size() <= limit) return true;
    toast(Toast_Kind::Info,
          format("The prompt and skills are too long for %s. Shorten them in Settings › AI prompts",
                 ai_provider_title(provider)),
          4);
    return false;
}

}  // namespace brenvik
