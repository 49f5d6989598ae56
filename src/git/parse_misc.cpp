// Parsers of the smaller git listings. Texts are views into the output except
// the "MERGE_MSG" conflict paths, which are copies (the file is read into a
// scratch buffer by its caller).
#include "git/parse_misc.h"

#include <algorithm>

#include "core/arena.h"
#include "core/utf8.h"
#include "git/scan.h"

namespace brenvik {

// Each call consumes one record, so the shortened `text` is all the state the loops of the "-z"
// parsers below carry. An empty record between two NULs still returns true ("a\0\0b\0" gives "a",
// "" and "b"); only an exhausted text ends a loop, so callers filter empty records themselves.
bool next_z_record(std::string_view* text, std::string_view* record) {
    if (text->empty()) return false;
    *record = scan::cut(text, '\0');
    return true;
}

std::pmr::vector<Stash_Entry> parse_stash_list(std::string_view output, std::pmr::memory_resource* mem) {
    std::pmr::vector<Stash_Entry> list(mem);
    list.reserve(8);
    std::string_view rest = output;
    std::string_view rec;
    while (next_z_record(&rest, &rec)) {
        while (rec.starts_with('\n')) rec.remove_prefix(1);
        // Only the first three fields are cut off; whatever is left in `rec` is the subject, so a
        // subject that itself holds the separator byte stays whole.
        std::string_view f[3];
        bool whole = true;
        for (int i = 0; i < 3 && whole; ++i) {
            // The separator is looked for before each cut, so a record with fewer than three of
            // them is skipped as a whole instead of giving an entry with shifted fields.
            if (rec.find('\x1f') == std::string_view::npos) whole = false;
            else f[i] = scan::cut(&rec, '\x1f');
        }
        if (!whole) continue;
        Stash_Entry e;
        // The index is the number between the braces: "stash@{2}" gives 2. Without a well-ordered
        // pair of braces the entry keeps its default index but is still listed.
        usize open = f[0].find('{'), close = f[0].find('}');
        if (open != std::string_view::npos && close != std::string_view::npos && open < close)
            e.index = scan::int_or_zero(f[0].substr(open + 1, close - open - 1));
        e.id = parse_oid(f[1]).id;
        e.time = scan::int_or_zero(f[2]);
        while (rec.ends_with('\n')) rec.remove_suffix(1);
        e.subject = rec;
        list.push_back(e);
    }
    return list;
}

// Settings are first grouped by remote in `scratch`, then sorted and turned into entries. Names
// and URLs stay views into `output`, which must outlive the list; only the arrays of push URLs are
// allocated from `mem`, because the grouped vectors die with `scratch` on return.
std::pmr::vector<Remote_Entry> parse_remotes(std::string_view output, std::pmr::memory_resource* mem) {
    struct Found {
        std::string_view name;
        std::pmr::vector<std::string_view> urls, push_urls;
    };
    std::pmr::monotonic_buffer_resource scratch(1024);
    std::pmr::vector<Found> found(&scratch);
    std::string_view rest = output;
    std::string_view rec;
    while (next_z_record(&rest, &rec)) {
        // A setting without "=" has no line feed and no value.
        const usize feed = rec.find('\n');
        std::string_view key = rec.substr(0, feed);
        constexpr std::string_view kSection = "remote.";
        if (!key.starts_with(kSection)) continue;
        key.remove_prefix(kSection.size());
        // The name may hold dots itself; the key git prints in lower case
        // comes after the last.
        const usize dot = key.rfind('.');
        // A setting of the section itself, such as "remote.pushdefault", has no second dot and
        // belongs to no remote. "remote.a.b.url" gives the name "a.b" and the key "url".
        if (dot == std::string_view::npos || dot == 0) continue;
        const std::string_view name = key.substr(0, dot), var = key.substr(dot + 1);
        // Looked up anew for each record: adding to `found` can move its elements, so a pointer
        // kept from an earlier record could dangle.
        Found* f = nullptr;
        for (Found& e : found)
            if (e.name == name) f = &e;
        if (!f) f = &found.emplace_back(Found{name, std::pmr::vector<std::string_view>(&scratch),
                                              std::pmr::vector<std::string_view>(&scratch)});
        // Tested only after the remote was entered, so a remote whose only setting has no value is
        // still listed.
        if (feed == std::string_view::npos) continue;
        const std::string_view value = rec.substr(feed + 1);
        if (var == "url") f->urls.push_back(value);
        else if (var == "pushurl") f->push_urls.push_back(value);
    }
    std::sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.name < b.name; });
    std::pmr::vector<Remote_Entry> list(mem);
    list.reserve(found.size());
    for (const Found& f : found) {
        // Without a "pushurl", git pushes to every "url". With urls A and B and no push URL, the
        // entry fetches from A and has A and B as its push URLs.
        const std::pmr::vector<std::string_view>& push = f.push_urls.empty() ? f.urls : f.push_urls;
        std::string_view* urls = push.empty() ? nullptr : arena_alloc_array<std::string_view>(mem, push.size());
        for (usize i = 0; i < push.size(); ++i) new (urls + i) std::string_view(push[i]);
        Remote_Entry e{.name = f.name, .push_urls = {urls, push.size()}};
        // A remote with only a "pushurl" uses the first one for fetching too; with neither kind of
        // URL both fields stay empty.
        e.fetch_url = !f.urls.empty() ? f.urls[0] : !push.empty() ? push[0] : std::string_view();
        e.push_url = !push.empty() ? push[0] : e.fetch_url;
        list.push_back(e);
    }
    return list;
}

// The result is a view into `setting` or into static text, never into `message`, so `setting` must
// live as long as the prefix is used.
std::string_view comment_prefix(std::string_view setting, std::string_view message) {
    if (setting.empty()) return "#";
    if (!ascii_iequal(setting, "auto")) return setting;
    static constexpr std::string_view kCandidates = "#;@!$%^&|:";
    // Marks each byte that starts a line. For "#1 fix\n;x" both "#" and ";" are marked, so "auto"
    // gives "@". The cast to u8 matters because a plain char may be negative for non-ASCII text
    // and would index before the table.
    bool used[256] = {};
    for (usize at = 0; at < message.size(); ) {
        used[u8(message[at])] = true;
        const usize nl = message.find('\n', at);
        if (nl == std::string_view::npos) break;
        at = nl + 1;
    }
    for (usize i = 0; i < kCandidates.size(); ++i)
        if (!used[u8(kCandidates[i])]) return kCandidates.substr(i, 1);
    // git itself refuses to commit then; its default is the closest guess.
    return "#";
}

// `prefix` must not be empty, which `comment_prefix` ensures: every line starts with an empty
// prefix, so blank and indented lines of the message would be dropped as comments.
std::string message_without_comments(std::string_view text, std::string_view prefix) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const usize nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        // Dropped before the prefix is tested, so that "#\r" counts as the prefix alone.
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.starts_with(prefix)) {
            const std::string_view after = line.substr(prefix.size());
            // Has to come before the comment test below: a scissors line also has a blank after
            // the prefix, and would otherwise just be skipped while the text under it stayed in
            // the message.
            if (after.starts_with(' ') && after.find(" >8 ") != std::string_view::npos) break;
            if (after.empty() || after.starts_with(' ') || after.starts_with('\t')) continue;
        }
        out += line;
        out += '\n';
    }
    return out;
}

std::pmr::vector<std::string_view> parse_merge_msg_conflicts(std::string_view text, std::pmr::memory_resource* mem) {
    std::pmr::vector<std::string_view> paths(mem);
    paths.reserve(8);
    bool in_section = false;
    std::string_view rest = text;
    std::string_view line;
    while (scan::next_line(&rest, &line)) {
        while (line.ends_with('\r')) line.remove_suffix(1);
        if (line == "Conflicts:" || line == "# Conflicts:") {
            in_section = true;
            // Each new heading discards the paths of the section before it, which is how the last
            // section wins.
            paths.clear();
            continue;
        }
        // A bare "#" is an empty comment line and does not end the section; a truly empty line
        // does, through the last branch below.
        if (!in_section || line == "#") continue;
        std::string_view path;
        if (line.starts_with("#\t")) path = line.substr(2);
        else if (line.starts_with('\t')) path = line.substr(1);
        else {
            in_section = false;
            continue;
        }
        if (!path.empty()) paths.push_back(arena_copy(mem, path));
    }
    return paths;
}

std::pmr::vector<Unmerged_Entry> parse_ls_files_u(std::string_view output, std::pmr::memory_resource* mem) {
    std::pmr::vector<Unmerged_Entry> list(mem);
    list.reserve(16);
    std::string_view rest = output;
    std::string_view rec;
    while (next_z_record(&rest, &rec)) {
        // Only the first tab separates the head from the path, so a path that holds tabs is kept
        // whole. "100644 <id> 2\tsrc/a.c" gives stage 2 of "src/a.c"; the stages of one path stay
        // separate entries.
        usize tab = rec.find('\t');
        if (tab == std::string_view::npos) continue;
        std::string_view head = rec.substr(0, tab);
        std::string_view mode = scan::cut(&head, ' ');
        std::string_view id = scan::cut(&head, ' ');
        std::string_view stage = head;
        if (mode.empty() || id.empty() || stage.empty() || stage.find(' ') != std::string_view::npos) continue;
        list.push_back(Unmerged_Entry{mode, parse_oid(id).id, scan::int_or_zero(stage), rec.substr(tab + 1)});
    }
    return list;
}

// Pieces end at a carriage return as well as a line feed, since git redraws a progress line in
// place. Each piece that parses replaces the result, so the last one wins. "Receiving objects:
// 45% (9/20)" gives that phase, 45 percent, 9 done and 20 in total.
Progress_Parse parse_progress(std::string_view chunk) {
    Progress_Parse r;
    std::string_view rest = chunk;
    while (!rest.empty()) {
        usize end = rest.find_first_of("\r\n");
        std::string_view piece = trim(rest.substr(0, end));
        rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
        // Without this, the first colon would be the one after "remote", and that word would
        // become the phase of every line relayed from the server.
        if (piece.starts_with("remote: ")) piece.remove_prefix(8);
        usize colon = piece.find(':');
        // No phase of git's holds an "@": such a line is the rest of an
        // address whose password held a line break, and is never shown.
        if (colon == std::string_view::npos || colon == 0 || piece.substr(0, colon).find('@') != std::string_view::npos)
            continue;
        // Fresh for each piece, so a line without a percentage or counts does not inherit those of
        // the line before it.
        Progress p;
        p.phase = piece.substr(0, colon);
        std::string_view after = scan::trim_left_blanks(piece.substr(colon + 1));
        usize pct = after.find('%');
        if (pct != std::string_view::npos && pct > 0) {
            i64 v = 0;
            if (scan::parse_int(trim(after.substr(0, pct)), &v)) p.percent = v;
        }
        usize open = after.find('(');
        if (open != std::string_view::npos) {
            usize slash = after.find('/', open);
            usize close = after.find(')', open);
            // The slash must lie inside the parentheses; a group such as "(12)" leaves the counts
            // at their defaults.
            if (slash != std::string_view::npos && close != std::string_view::npos && slash < close) {
                p.done = scan::int_or_zero(after.substr(open + 1, slash - open - 1));
                p.total = scan::int_or_zero(after.substr(slash + 1, close - slash - 1));
            }
        }
        r.progress = p;
        r.found = true;
    }
    return r;
}

std::pmr::vector<Commit_File> parse_name_status(std::string_view output, std::pmr::memory_resource* mem) {
    std::pmr::vector<Commit_File> files(mem);
    files.reserve(16);
    std::string_view rest = output;
    std::string_view field;
    while (next_z_record(&rest, &field)) {
        field = trim(field);
        // Skips the commit id that diff-tree prints ahead of the files: 40 hex digits, or 64 with
        // SHA-256. A path cannot be mistaken for one here, because paths are read further down,
        // right after their status.
        if (field.size() >= 40 && field.find_first_not_of("0123456789abcdef") == std::string_view::npos) continue;
        if (field.empty()) continue;
        Commit_File f;
        switch (field[0]) {
            case 'A': f.status = Diff_Status::Added; break;
            case 'C': f.status = Diff_Status::Copied; break;
            case 'D': f.status = Diff_Status::Deleted; break;
            case 'R': f.status = Diff_Status::Renamed; break;
            case 'T': f.status = Diff_Status::Mode_Changed; break;
            default: f.status = Diff_Status::Modified; break;
        }
        // "R087" gives 87; a lone letter such as "M" leaves the similarity at 0.
        if (field.size() >= 2) f.similarity = scan::int_or_zero(field.substr(1));
        // These two kinds carry two paths, the old one first. Both must be consumed, or the new
        // path would be read as the next status. Output that ends before a path drops that file
        // and keeps the earlier ones.
        if (f.status == Diff_Status::Renamed || f.status == Diff_Status::Copied) {
            if (!next_z_record(&rest, &f.old_path)) break;
        }
        if (!next_z_record(&rest, &f.path)) break;
        files.push_back(f);
    }
    return files;
}

Commit_Detail_Parse parse_commit_detail(std::string_view output, std::pmr::memory_resource* mem) {
    // Built with the caller's allocator: assigning a vector made with another
    // would keep the heap one and move the parents out of the arena.
    Commit_Detail_Parse r{.detail = Commit_Detail{.parents = std::pmr::vector<Object_Id>(mem)}};
    std::string_view f[8];
    std::string_view rest = output;
    // The eight fields before the message each end with a NUL. Checking for it first makes
    // truncated output an error instead of a commit with missing fields; `ok` stays false on every
    // early return.
    for (int i = 0; i < 8; ++i) {
        usize nul = rest.find('\0');
        if (nul == std::string_view::npos) {
            r.error = "could not parse commit";
            return r;
        }
        f[i] = scan::cut(&rest, '\0');
    }
    Parsed_Oid id = parse_oid(f[0]);
    if (!id.ok) {
        r.error = "could not parse commit";
        return r;
    }
    Commit_Detail& d = r.detail;
    d.id = id.id;
    // A root commit has an empty parent field and so gets no parents, rather than one unreadable
    // id.
    if (!f[1].empty()) {
        usize blanks = 0;
        for (char c : f[1]) blanks += c == ' ';
        d.parents.reserve(blanks + 1);
        std::string_view ps = f[1];
        while (true) {
            // Decided before the cut, which consumes the blank. "a b" has one blank: room for two
            // is reserved, and the loop ends after "b".
            bool last = ps.find(' ') == std::string_view::npos;
            d.parents.push_back(parse_oid(scan::cut(&ps, ' ')).id);
            if (last) break;
        }
    }
    d.author_name = f[2];
    d.author_email = f[3];
    // git leaves the field empty when the commit's date does not read; 0
    // would be a real time (the start of 1970).
    d.has_author_time = scan::parse_int(f[4], &d.author_time);
    d.committer_name = f[5];
    d.committer_email = f[6];
    d.commit_time = scan::int_or_zero(f[7]);
    std::string_view msg = rest.substr(0, rest.find('\0'));
    while (msg.ends_with('\n')) msg.remove_suffix(1);
    d.message = msg;
    r.ok = true;
    return r;
}

}  // namespace brenvik
