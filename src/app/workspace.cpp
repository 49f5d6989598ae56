// Loading, saving and changing the workspace. The record's texts and lists
// are views into the workspace arena; setters allocate new ones there and
// never free, and every save rebuilds the record from the text it made in a
// fresh arena, which drops what the setters left behind. The disk work of a
// save (and of the key bindings' file) runs on the workspace's writer
// thread, which reports back what became of it.
#include "app/workspace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/config.h"
#include "app/json.h"
#include "app/tab.h"
#include "app/tabs.h"
#include "core/file_read.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"

namespace brenvik {
namespace {

constexpr f64 kRetryPause = 2.0;  // seconds between tries of a failing save

f64 _now() {
    using namespace std::chrono;
    return duration<f64>(steady_clock::now().time_since_epoch()).count();
}

std::string_view _copy(std::pmr::memory_resource* mem, std::string_view text) { return arena_copy(mem, text); }

Str_List _list(std::pmr::memory_resource* mem, usize count) {
    if (count == 0) return {};
    auto* items = arena_alloc_array<std::string_view>(mem, count);
    for (usize i = 0; i < count; ++i) new (items + i) std::string_view();
    return {items, count};
}

std::string_view* _mut(Str_List list) { return const_cast<std::string_view*>(list.data()); }

// The arena setters allocate in; made on first use, so that a setter that
// runs before loading still has one.
std::pmr::memory_resource* _mem(Workspace& ws) {
    if (!ws.arena) ws.arena = arena_new();
    return ws.arena.get();
}

// ---- reading one key -------------------------------------------------------------

void _wrong_type(std::string_view key) {
    logf(Log_Level::Warn, "workspace", "%q has the wrong type; using its default", key);
}

void _read_text(const Json& o, std::string_view key, std::pmr::memory_resource* mem, std::string_view& out) {
    std::string_view v;
    if (json_get(o, key, v)) out = _copy(mem, v);
    else if (o.contains(key)) _wrong_type(key);
}

void _read_bool(const Json& o, std::string_view key, bool& out) {
    if (!json_get(o, key, out) && o.contains(key)) _wrong_type(key);
}

void _read_int(const Json& o, std::string_view key, i64& out) {
    long long v = 0;
    if (json_get(o, key, v)) out = v;
    else if (o.contains(key)) _wrong_type(key);
}

// ---- paths -------------------------------------------------------------------------

// A path is written as a JSON text when its bytes are UTF-8, as every
// earlier version wrote it; a JSON text cannot hold other bytes, so such a
// path is written as {"hex": its bytes in hex, "shown": the text with U+FFFD
// for what cannot be shown}, from which its bytes come back exactly.
bool _is_utf8(std::string_view s) {
    for (usize i = 0; i < s.size();) {
        const usize n = utf8_valid_len(s, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

Json _path_json(std::string_view path) {
    if (_is_utf8(path)) return std::string(path);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(path.size() * 2);
    for (char c : path) {
        hex.push_back(kDigits[u8(c) >> 4]);
        hex.push_back(kDigits[u8(c) & 15]);
    }
    return Json{{"hex", std::move(hex)}, {"shown", std::string(path)}};
}

int _hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The path entries a read could not take as paths, each named by its key
// and shown as JSON; null while nobody asks.
thread_local std::vector<std::string>* g_unreadable = nullptr;

void _unreadable(std::string_view key, const Json& v) {
    if (!g_unreadable) return;
    std::string shown = json_dump(v, -1);
    if (shown.size() > 80) shown = std::string(utf8_cut(shown, 77)) + "...";
    g_unreadable->push_back(format("\"%s\": %s", key, shown));
}

// A path in either form; false for any other value.
bool _json_path(const Json& v, std::pmr::memory_resource* mem, std::string_view& out) {
    if (v.is_string()) {
        out = _copy(mem, v.get_ref<const std::string&>());
        return true;
    }
    std::string_view hex;
    if (!json_get(v, "hex", hex) || hex.size() % 2 != 0) return false;
    std::string bytes;
    bytes.reserve(hex.size() / 2);
    for (usize i = 0; i < hex.size(); i += 2) {
        const int hi = _hex_digit(hex[i]), lo = _hex_digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        bytes.push_back(char(hi << 4 | lo));
    }
    out = _copy(mem, bytes);
    return true;
}

void _read_path(const Json& o, std::string_view key, std::pmr::memory_resource* mem, std::string_view& out) {
    auto it = o.find(key);
    if (it != o.end() && !_json_path(*it, mem, out)) {
        _wrong_type(key);
        _unreadable(key, *it);
    }
}

// An array of paths; entries that are neither form are skipped (and told).
Str_List _texts_of(const Json& array, std::string_view key, std::pmr::memory_resource* mem) {
    std::vector<std::string_view> paths;
    paths.reserve(array.size());
    for (const Json& e : array) {
        if (std::string_view p; _json_path(e, mem, p)) paths.push_back(p);
        else _unreadable(key, e);
    }
    Str_List list = _list(mem, paths.size());
    std::copy(paths.begin(), paths.end(), _mut(list));
    return list;
}

void _read_texts(const Json& o, std::string_view key, std::pmr::memory_resource* mem, Str_List& out) {
    auto it = o.find(key);
    if (it == o.end()) return;
    if (!it->is_array()) {
        _wrong_type(key);
        return;
    }
    out = _texts_of(*it, key, mem);
}

void _read_projects(const Json& o, std::pmr::memory_resource* mem, std::span<const Project_Data>& out) {
    auto it = o.find("projects");
    if (it == o.end()) return;
    if (!it->is_array()) {
        _wrong_type("projects");
        return;
    }
    usize n = 0;
    for (const Json& p : *it)
        if (p.is_object()) ++n;
    if (n == 0) return;
    auto* items = arena_alloc_array<Project_Data>(mem, n);
    usize i = 0;
    for (const Json& p : *it) {
        if (!p.is_object()) continue;
        Project_Data* d = new (items + i++) Project_Data();
        _read_text(p, "name", mem, d->name);
        _read_texts(p, "repos", mem, d->repos);
    }
    out = {items, n};
}

Json _texts_json(Str_List list) {
    Json a = Json::array();
    for (std::string_view s : list) a.push_back(_path_json(s));
    return a;
}

// The keys of the file in the order they are written, each with its field.
// Lists of texts are lists of paths; a `Path` is one text that is a path.
enum class Field_Kind : u8 { Projects, Texts, Int, Text, Path, Bool };
struct Field {
    std::string_view key;
    Field_Kind kind;
    Str_List Workspace_Data::*texts = nullptr;
    i64 Workspace_Data::*number = nullptr;
    std::string_view Workspace_Data::*text = nullptr;
    bool Workspace_Data::*flag = nullptr;
};
using D = Workspace_Data;
constexpr Field _texts(std::string_view k, Str_List D::*m) {
    return {k, Field_Kind::Texts, m, nullptr, nullptr, nullptr};
}
constexpr Field _int(std::string_view k, i64 D::*m) { return {k, Field_Kind::Int, nullptr, m, nullptr, nullptr}; }
constexpr Field _text(std::string_view k, std::string_view D::*m) {
    return {k, Field_Kind::Text, nullptr, nullptr, m, nullptr};
}
constexpr Field _path(std::string_view k, std::string_view D::*m) {
    return {k, Field_Kind::Path, nullptr, nullptr, m, nullptr};
}
constexpr Field _bool(std::string_view k, bool D::*m) { return {k, Field_Kind::Bool, nullptr, nullptr, nullptr, m}; }

constexpr Field kFields[] = {
    {"projects", Field_Kind::Projects},
    _texts("recent", &D::recent),
    _texts("open", &D::open),
    _int("active", &D::active),
    _int("selected_project", &D::selected_project),
    _path("clone_parent", &D::clone_parent),
    _text("ai_provider", &D::ai_provider),
    _text("ai_claude_model", &D::ai_claude_model),
    _text("ai_codex_model", &D::ai_codex_model),
    _text("ai_commit_prompt", &D::ai_commit_prompt),
    _text("ai_merge_prompt", &D::ai_merge_prompt),
    _texts("ai_commit_skills", &D::ai_commit_skills),
    _texts("ai_merge_skills", &D::ai_merge_skills),
    _bool("pull_rebase", &D::pull_rebase),
    _bool("pull_autostash", &D::pull_autostash),
    _text("theme", &D::theme),
    _text("merge_tool", &D::merge_tool),
    _text("merge_tool_title", &D::merge_tool_title),
    _text("merge_tool_cmd", &D::merge_tool_cmd),
    _bool("merge_tool_on_resolve", &D::merge_tool_on_resolve),
    _bool("update_check_off", &D::update_check_off),
    _int("last_update_check", &D::last_update_check),
    _text("update_notified", &D::update_notified),
};

bool _known(std::string_view key) {
    for (const Field& f : kFields)
        if (f.key == key) return true;
    return false;
}

// Takes a file that could not be used out of the way of every later save:
// the file itself, where a link to it is followed.
void _move_aside(Workspace& ws, std::string_view why) {
    const std::string target = settings_target(ws.path);
    std::string aside = keep_settings_aside(ws.path, Ws_Aside::Move);
    if (!aside.empty()) {
        logf(Log_Level::Warn, "workspace", "%q %s; moved aside to %q, starting with defaults", target, why, aside);
        ws.load_note = format("%s %s; it was kept as %s and the defaults are used", utf8_shown_line(target), why,
                              utf8_shown_line(aside));
        return;
    }
    const int error = errno;
    logf(Log_Level::Warn, "workspace", "%q %s and cannot be moved aside (%s); starting with defaults", target, why,
         std::strerror(error));
    if (error == ENOENT) return;  // gone meanwhile: nothing to keep
    // Nothing is written over what could not be kept: the writer tries
    // again before each save.
    ws.aside = Ws_Aside::Move;
    if (error == EISDIR && target != ws.path) {
        ws.load_note = format("%s leads to a folder, which is left as it is: the defaults are used and the workspace is "
                              "not saved there",
                              utf8_shown_line(ws.path));
        ws.save_told = true;
        return;
    }
    ws.load_note = format("%s %s and cannot be moved aside (%s); the defaults are used", utf8_shown_line(target), why,
                          std::strerror(error));
}

void _clamp_selected(Workspace_Data& d) {
    i64 n = i64(d.projects.size());
    if (d.selected_project < -1) d.selected_project = -1;
    if (d.selected_project > n - 1) d.selected_project = n - 1;
}

}  // namespace

// ---- JSON form -----------------------------------------------------------------------

std::string ws_to_json(const Workspace_Data& d, std::string_view unknown) {
    Json o = Json::object();
    for (const Field& f : kFields) {
        Json& v = o[std::string(f.key)];
        switch (f.kind) {
            case Field_Kind::Projects:
                v = Json::array();
                for (const Project_Data& p : d.projects)
                    v.push_back(Json{{"name", std::string(p.name)}, {"repos", _texts_json(p.repos)}});
                break;
            case Field_Kind::Texts: v = _texts_json(d.*f.texts); break;
            case Field_Kind::Int: v = d.*f.number; break;
            case Field_Kind::Text: v = std::string(d.*f.text); break;
            case Field_Kind::Path: v = _path_json(d.*f.text); break;
            case Field_Kind::Bool: v = d.*f.flag; break;
        }
    }
    if (!unknown.empty()) {
        Json extra = json_parse(unknown);
        if (extra.is_object())
            for (auto& [key, value] : extra.items())
                if (!o.contains(key)) o[key] = value;
    }
    return json_dump(o, 2) + "\n";
}

bool ws_from_json(std::string_view text, std::pmr::memory_resource* mem, Workspace_Data& out, std::string& unknown,
                  std::vector<std::string>* unreadable) {
    g_unreadable = unreadable;
    struct Done {
        ~Done() { g_unreadable = nullptr; }
    } done;
    Json o = json_parse(text);
    unknown.clear();
    if (o.is_discarded() || !o.is_object()) return false;
    Workspace_Data d;
    for (const Field& f : kFields) {
        switch (f.kind) {
            case Field_Kind::Projects: _read_projects(o, mem, d.projects); break;
            case Field_Kind::Texts: _read_texts(o, f.key, mem, d.*f.texts); break;
            case Field_Kind::Int: _read_int(o, f.key, d.*f.number); break;
            case Field_Kind::Text: _read_text(o, f.key, mem, d.*f.text); break;
            case Field_Kind::Path: _read_path(o, f.key, mem, d.*f.text); break;
            case Field_Kind::Bool: _read_bool(o, f.key, d.*f.flag); break;
        }
    }
    Json extra = Json::object();
    for (auto& [key, value] : o.items())
        if (!_known(key)) extra[key] = value;
    if (!extra.empty()) unknown = json_dump(extra, -1);
    out = d;
    return true;
}

// ---- load and save -----------------------------------------------------------------

void ws_load(Workspace& ws) {
    ws.arena = arena_new();
    ws.data = Workspace_Data{};
    ws.data.selected_project = -1;
    ws.unknown.clear();
    ws.dirty = false;  // what changed before loading is replaced by the file
    ws.load_note.clear();
    ws.aside = Ws_Aside::None;
    ws.save_told = false;
    if (!ws.dir.empty()) {
        std::string text;
        const File_Read_Result read = read_regular_file(ws.path, kSettingsFileMax, text);
        if (read.outcome != File_Read::Ok && read.outcome != File_Read::Missing) {
            _move_aside(ws, file_read_problem(read, kSettingsFileMax));
        } else if (read.ok() && json_depth(text, kJsonDepthMax) > kJsonDepthMax) {
            _move_aside(ws, kJsonTooDeep);
        } else if (read.ok() && !trim(text).empty()) {
            Workspace_Data d;
            std::string unknown;
            std::vector<std::string> unreadable;
            if (ws_from_json(text, ws.arena.get(), d, unknown, &unreadable)) {
                ws.data = d;
                ws.unknown = std::move(unknown);
                // A path entry that is not one is left out of the record;
                // the file as it is keeps it, copied before its next write.
                if (!unreadable.empty()) {
                    // Each is named (a few, and how many more): the user
                    // looks for them in the file.
                    constexpr usize kNamedMax = 5;
                    std::string named;
                    for (usize i = 0; i < std::min(unreadable.size(), kNamedMax); ++i)
                        named += (i > 0 ? "; " : "") + std::string(utf8_shown_line(unreadable[i]));
                    if (unreadable.size() > kNamedMax)
                        named += format("; and %d more", i64(unreadable.size() - kNamedMax));
                    logf(Log_Level::Warn, "workspace", "%q has %d entries that are not paths, left out: %s", ws.path,
                         i64(unreadable.size()), named);
                    ws.aside = Ws_Aside::Copy;
                    ws.load_note = format("%s has %s (%s), left out; the file as it is now is kept before it is next "
                                          "saved",
                                          utf8_shown_line(ws.path),
                                          unreadable.size() == 1 ? std::string("an entry that is not a path")
                                                                 : format("%d entries that are not paths",
                                                                          i64(unreadable.size())),
                                          named);
                }
                // The written file cannot hold comments, nor a key named
                // twice (the last one is used): the file as the user wrote
                // it is copied once before it is first written anew.
                bool repeated = false;
                (void)json_parse(text, repeated);
                if (repeated || json_has_comments(text)) {
                    logf(Log_Level::Info, "workspace", "%q has %s; a copy is kept before it is first saved", ws.path,
                         repeated ? "a key named twice (the last one is used)" : "comments");
                    ws.aside = Ws_Aside::Copy;
                }
            } else {
                _move_aside(ws, "is not a JSON object");
            }
        }
    }
    _clamp_selected(ws.data);
    ws.loaded = true;
}

namespace {

// A failed write is logged once, until one works again, and the user is
// told once: a file they keep from being written (read-only, or a folder
// where it should be) is their choice; any other failure (a folder the
// program may not write in) is tried again, and saying so lets them mend it.
void _note_failed(Workspace& ws, int error) {
    if (!ws.save_failing)
        logf(Log_Level::Warn, "workspace", "cannot save %q: %s; trying again later", ws.path, std::strerror(error));
    ws.save_failing = true;
    if (ws.save_told) return;
    ws.save_told = true;
    if (!ws.tell) return;
    if (error == EROFS || error == EISDIR)
        ws.tell(format("%s is %s, so changes to the workspace are not saved", utf8_shown_line(ws.path),
                       error == EROFS ? "read-only" : "not a file"),
                true);
    else  // a folder that may not be written in, a full disk: tried again
        ws.tell(format("Could not save %s (%s); changes to the workspace are saved once it can be written",
                       utf8_shown_line(ws.path), std::strerror(error)),
                true);
}

// Once, when the file the user wrote was copied before its first rewrite.
void _note_kept(Workspace& ws, std::string_view copy) {
    if (ws.tell) ws.tell(format("Your earlier workspace.json was kept as %s", utf8_shown_line(copy)), false);
}

void _note_saved(Workspace& ws) {
    if (ws.save_failing) {
        logf(Log_Level::Info, "workspace", "saved %q again", ws.path);
        ws.save_told = false;  // a later failure is news again
    }
    ws.save_failing = false;
}

// The record in memory holds every change, so the next try writes it whole.
void _retry_later(Workspace& ws) {
    ws.dirty = true;
    ws.retry_at = _now() + kRetryPause;
}

// The text to write now, taking the change from `dirty`; false when there
// is none (not loaded, no configuration folder, a failing save's pause).
bool _text_to_write(Workspace& ws, bool force, std::string& text) {
    if (!ws.dirty || !ws.loaded) return false;
    if (ws.dir.empty()) {  // no configuration folder: nothing is ever saved
        ws.dirty = false;
        return false;
    }
    if (ws.save_failing && !force && _now() < ws.retry_at) return false;
    text = ws_to_json(ws.data, ws.unknown);
    ws.dirty = false;
    return true;
}

// Rebuilds the record in a fresh arena from the text just produced, which
// drops what the setters left in the old one.
void _rebuild(Workspace& ws, std::string_view text) {
    Arena_Ptr fresh = arena_new();
    Workspace_Data d;
    std::string unknown;
    if (ws_from_json(text, fresh.get(), d, unknown)) {
        ws.arena = std::move(fresh);
        ws.data = d;
        ws.unknown = std::move(unknown);
    }
}

}  // namespace

// ---- the writer thread -----------------------------------------------------------------

// One file the writer knows: the newest text handed over and not yet written,
// and what its writes came to since the UI thread last took their outcome.
struct Ws_File {
    std::string path;
    std::string dir;  // created before writing; empty: none
    Write_Proc write = write_atomic;
    void (*failed)(std::string_view path, int error) = nullptr;  // null: the workspace's own file
    void (*kept)(std::string_view path, std::string_view copy) = nullptr;
    std::string text;
    bool pending = false;
    // The file on disk is to be kept before the next write (not understood,
    // or holding what the new text drops); set until that has been done.
    Ws_Aside aside = Ws_Aside::None;
    std::string kept_as;      // where it was kept, until the outcome is taken
    bool reported = false;    // a write ended since the outcome was last taken
    bool last_ok = true;      // how the latest one ended
    bool any_failed = false;  // one failed since, the first with `error`
    int error = 0;
};

// One thread writes every file in turn, so that no file is written by two
// at once and a newer text never lands before an older one.
struct Ws_Writer {
    std::mutex lock;
    std::condition_variable work;  // a text was handed over, or the stop
    std::condition_variable idle;  // a write ended
    std::vector<Ws_File> files;    // a few: the workspace, the key bindings
    bool busy = false;             // a write runs outside the lock
    bool stop = false;
    usize last = 0;  // the file written last; the next look starts after it
    void (*written)(bool ok) = nullptr;
    std::thread thread;
};

namespace {

// Keeps the file at `path` before it is first written anew (moved aside, or
// a copy made); true when that is done (or there was none: then `kept` stays
// empty), false when it could not be kept and must not be written over.
bool _keep_aside(const std::string& path, Ws_Aside how, std::string& kept) {
    kept = keep_settings_aside(path, how);
    if (!kept.empty()) {
        logf(Log_Level::Warn, "workspace", "%q is kept as %q before it is written anew", path, kept);
        return true;
    }
    if (errno == ENOENT) return true;
    const int error = errno;
    logf(Log_Level::Warn, "workspace", "%q cannot be kept before it is written anew (%s); not written", path,
         std::strerror(error));
    errno = error;
    return false;
}

// Writes a settings file where the user keeps it: through its links, with
// its mode kept. A read-only file (the user's choice) is not written, nor
// moved; a folder in its place is never written over, nor moved when a link
// leads to it. `aside` is what is done first with the file there, cleared
// once done. False, with errno, when nothing was written.
bool _put_settings(const std::string& path, const std::string& dir, std::string_view text, Write_Proc write,
                   Ws_Aside& aside, std::string& kept_as) {
    if (!dir.empty() && !config_dir_create(dir)) return false;
    for (bool after_aside : {false, true}) {
        if (const int refused = settings_refusal(path, after_aside)) {
            logf(Log_Level::Warn, "workspace", "%q is %s; not written", path,
                 refused == EROFS ? "read-only" : "not a file");
            errno = refused;
            return false;
        }
        if (!after_aside && aside != Ws_Aside::None) {
            if (!_keep_aside(path, aside, kept_as)) return false;
            aside = Ws_Aside::None;
        }
    }
    return write(settings_target(path), text);
}

bool _holds(const Ws_Writer& w) {
    for (const Ws_File& f : w.files)
        if (f.pending) return true;
    return false;
}

void _writer_run(Ws_Writer* w) {
    std::unique_lock<std::mutex> guard(w->lock);
    for (;;) {
        // Round the files from the one after the last written, so that a
        // file changed every frame cannot hold the others back.
        const usize n = w->files.size();
        usize at = n;
        for (usize k = 1; k <= n && at == n; ++k)
            if (w->files[(w->last + k) % n].pending) at = (w->last + k) % n;
        if (at == n) {
            if (w->stop) return;
            w->work.wait(guard);
            continue;
        }
        Ws_File& f = w->files[at];
        const std::string text = std::move(f.text);
        const std::string path = f.path, dir = f.dir;
        const Write_Proc write = f.write;
        const Ws_Aside aside = f.aside;
        f.text = std::string();
        f.pending = false;
        w->busy = true;
        w->last = at;
        guard.unlock();
        std::string kept_as;
        Ws_Aside left = aside;
        const bool ok = _put_settings(path, dir, text, write, left, kept_as);
        const int error = ok ? 0 : errno;
        guard.lock();
        Ws_File& done = w->files[at];  // the list may have grown meanwhile
        if (left == Ws_Aside::None) done.aside = Ws_Aside::None;
        if (!kept_as.empty()) done.kept_as = std::move(kept_as);
        done.reported = true;
        done.last_ok = ok;
        if (!ok && !done.any_failed) {
            done.any_failed = true;
            done.error = error;
        }
        // The word goes out before the writer counts as idle, so that
        // whoever settles it finds the outcome reported.
        if (void (*hook)(bool) = w->written) {
            guard.unlock();
            hook(ok);
            guard.lock();
        }
        w->busy = false;
        w->idle.notify_all();
    }
}

// Hands a file's newest text to the writer (started on first use); an
// earlier text of that file not yet written is dropped.
void _hand(Workspace& ws, std::string_view dir, std::string_view path, std::string text,
           void (*failed)(std::string_view path, int error), Ws_Aside aside,
           void (*kept)(std::string_view path, std::string_view copy)) {
    if (!ws.writer) {
        ws.writer.reset(new Ws_Writer);
        ws.writer->thread = std::thread(_writer_run, ws.writer.get());
    }
    Ws_Writer& w = *ws.writer;
    {
        std::lock_guard<std::mutex> guard(w.lock);
        w.written = ws.written;
        Ws_File* f = nullptr;
        for (Ws_File& e : w.files)
            if (e.path == path) f = &e;
        if (!f) {
            f = &w.files.emplace_back();
            f->path = std::string(path);
        }
        f->dir = std::string(dir);
        f->write = ws.write ? ws.write : write_atomic;
        f->failed = failed;
        f->kept = kept;
        f->text = std::move(text);
        f->pending = true;
        if (aside != Ws_Aside::None) f->aside = aside;
    }
    w.work.notify_one();
}

}  // namespace

void Ws_Writer_Stop::operator()(Ws_Writer* w) const {
    {
        std::lock_guard<std::mutex> guard(w->lock);
        w->stop = true;
    }
    w->work.notify_one();
    if (w->thread.joinable()) w->thread.join();
    delete w;
}

void ws_written(Workspace& ws) {
    Ws_Writer* w = ws.writer.get();
    if (!w) return;
    struct Taken {
        std::string path;
        void (*failed)(std::string_view path, int error);
        void (*kept)(std::string_view path, std::string_view copy);
        std::string kept_as;
        bool last_ok, any_failed;
        int error;
    };
    std::vector<Taken> taken;
    {
        std::lock_guard<std::mutex> guard(w->lock);
        for (Ws_File& f : w->files) {
            if (!f.reported) continue;
            taken.push_back({f.path, f.failed, f.kept, std::move(f.kept_as), f.last_ok, f.any_failed, f.error});
            f.kept_as.clear();
            f.reported = f.any_failed = false;
            f.error = 0;
        }
    }
    for (const Taken& t : taken) {
        if (t.kept && !t.kept_as.empty()) t.kept(t.path, t.kept_as);
        if (t.failed) {
            if (t.any_failed) t.failed(t.path, t.error);
            continue;
        }
        if (!t.kept_as.empty()) _note_kept(ws, t.kept_as);
        if (t.any_failed) _note_failed(ws, t.error);
        if (t.last_ok) _note_saved(ws);
        else _retry_later(ws);
    }
}

void ws_settle(Workspace& ws) {
    if (Ws_Writer* w = ws.writer.get()) {
        std::unique_lock<std::mutex> guard(w->lock);
        w->idle.wait(guard, [w] { return !w->busy && !_holds(*w); });
    }
    ws_written(ws);
}

void ws_commit_async(Workspace& ws) {
    ws_written(ws);
    std::string text;
    if (!_text_to_write(ws, false, text)) return;
    _rebuild(ws, text);
    _hand(ws, ws.dir, ws.path, std::move(text), nullptr, std::exchange(ws.aside, Ws_Aside::None), nullptr);
}

void ws_write_async(Workspace& ws, std::string_view dir, std::string_view path, std::string text,
                    void (*failed)(std::string_view path, int error), Ws_Aside aside,
                    void (*kept)(std::string_view path, std::string_view copy)) {
    _hand(ws, dir, path, std::move(text), failed, aside, kept);
}

bool ws_commit(Workspace& ws, bool force) {
    ws_settle(ws);
    // The writer is idle: what it could not yet keep of the file is kept
    // here before this write.
    if (Ws_Writer* w = ws.writer.get()) {
        std::lock_guard<std::mutex> guard(w->lock);
        for (Ws_File& f : w->files)
            if (f.path == ws.path && f.aside != Ws_Aside::None && ws.aside == Ws_Aside::None)
                ws.aside = std::exchange(f.aside, Ws_Aside::None);
    }
    std::string text;
    if (!_text_to_write(ws, force, text)) return !ws.dirty;
    const Write_Proc write = ws.write ? ws.write : write_atomic;
    std::string kept_as;
    const bool ok = _put_settings(ws.path, ws.dir, text, write, ws.aside, kept_as);
    const int error = errno;
    if (!kept_as.empty()) _note_kept(ws, kept_as);
    if (ok) {
        _note_saved(ws);
    } else {
        _note_failed(ws, error);
        _retry_later(ws);
    }
    _rebuild(ws, text);
    return ok;
}

// ---- lists ---------------------------------------------------------------------------

Str_List _strs_append(std::pmr::memory_resource* mem, Str_List list, std::string_view text) {
    Str_List out = _list(mem, list.size() + 1);
    for (usize i = 0; i < list.size(); ++i) _mut(out)[i] = list[i];
    _mut(out)[list.size()] = _copy(mem, text);
    return out;
}

Str_List _strs_remove(Workspace& ws, Str_List list, std::string_view text) {
    usize keep = 0;
    for (std::string_view s : list)
        if (s != text) ++keep;
    Str_List out = _list(_mem(ws), keep);
    usize i = 0;
    for (std::string_view s : list)
        if (s != text) _mut(out)[i++] = s;
    return out;
}

// ---- setters -------------------------------------------------------------------------

i64 ws_add_project(Workspace& ws, std::string_view name) {
    usize n = ws.data.projects.size();
    auto* items = arena_alloc_array<Project_Data>(_mem(ws), n + 1);
    for (usize i = 0; i < n; ++i) new (items + i) Project_Data(ws.data.projects[i]);
    new (items + n) Project_Data{_copy(_mem(ws), name), {}};
    ws.data.projects = {items, n + 1};
    ws.dirty = true;
    return i64(n);
}

void ws_rename_project(Workspace& ws, i64 index, std::string_view name) {
    if (index < 0 || index >= i64(ws.data.projects.size())) return;
    auto& p = const_cast<Project_Data&>(ws.data.projects[usize(index)]);
    p.name = _copy(_mem(ws), name);
    ws.dirty = true;
}

void ws_delete_project(Workspace& ws, i64 index) {
    usize n = ws.data.projects.size();
    if (index < 0 || index >= i64(n)) return;
    Project_Data* items = n > 1 ? arena_alloc_array<Project_Data>(_mem(ws), n - 1) : nullptr;
    usize j = 0;
    for (usize i = 0; i < n; ++i)
        if (i64(i) != index) new (items + j++) Project_Data(ws.data.projects[i]);
    ws.data.projects = {items, n - 1};
    if (ws.data.selected_project >= i64(n - 1)) ws.data.selected_project = i64(n) - 2;
    ws.dirty = true;
}

bool ws_project_has(const Workspace& ws, i64 index, std::string_view path) {
    if (index < 0 || index >= i64(ws.data.projects.size())) return false;
    for (std::string_view r : ws.data.projects[usize(index)].repos)
        if (r == path) return true;
    return false;
}

void ws_touch_recent(Workspace& ws, std::string_view path) {
    Str_List old = ws.data.recent;
    if (!old.empty() && old[0] == path) return;
    usize room = std::min(old.size() + 1, kRecentMax);
    auto* items = arena_alloc_array<std::string_view>(_mem(ws), room);
    usize n = 0;
    new (items + n++) std::string_view(_copy(_mem(ws), path));
    for (std::string_view s : old) {
        if (n >= kRecentMax) break;
        if (s != path) new (items + n++) std::string_view(s);
    }
    ws.data.recent = {items, n};
    ws.dirty = true;
}

void ws_save_session(App& app) {
    Workspace& ws = app.ws;
    if (!ws.loaded) return;
    Str_List open = _list(_mem(ws), app.tabs.size());
    for (usize i = 0; i < app.tabs.size(); ++i) {
        const Tab* t = app.tabs[i];
        _mut(open)[i] = _copy(_mem(ws), tab_key(*t));
    }
    ws.data.open = open;
    ws.data.active = app.active;
    ws.dirty = true;
}

void ws_set_clone_parent(Workspace& ws, std::string_view path) {
    ws.data.clone_parent = _copy(_mem(ws), path);
    ws.dirty = true;
}

void ws_set_merge_tool(Workspace& ws, std::string_view tool, std::string_view title) {
    if (ws.data.merge_tool == tool && ws.data.merge_tool_title == title) return;
    ws.data.merge_tool = _copy(_mem(ws), tool);
    ws.data.merge_tool_title = _copy(_mem(ws), title);
    ws.dirty = true;
}

namespace {
void _set_text(Workspace& ws, std::string_view& field, std::string_view value) {
    if (field == value) return;
    field = _copy(_mem(ws), value);
    ws.dirty = true;
}
}  // namespace

void ws_set_merge_tool_cmd(Workspace& ws, std::string_view command) { _set_text(ws, ws.data.merge_tool_cmd, command); }
void ws_set_theme(Workspace& ws, std::string_view theme) { _set_text(ws, ws.data.theme, theme); }
void ws_set_update_notified(Workspace& ws, std::string_view version) {
    _set_text(ws, ws.data.update_notified, version);
}

void ws_set_ai_provider(Workspace& ws, std::string_view provider) {
    ws.data.ai_provider = _copy(_mem(ws), provider);
    ws.dirty = true;
}

void ws_set_ai_model(Workspace& ws, std::string_view provider, std::string_view model) {
    if (provider == "claude") ws.data.ai_claude_model = _copy(_mem(ws), model);
    else if (provider == "codex") ws.data.ai_codex_model = _copy(_mem(ws), model);
    else return;
    ws.dirty = true;
}

void ws_set_ai_prompt(Workspace& ws, bool merge, std::string_view text, std::string_view builtin) {
    std::string_view trimmed = trim(text);
    std::string_view value = trimmed.empty() || trimmed == trim(builtin) ? std::string_view() : text;
    _set_text(ws, merge ? ws.data.ai_merge_prompt : ws.data.ai_commit_prompt, value);
}

}  // namespace brenvik
