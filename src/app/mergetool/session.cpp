// The external merge-tool session of a tab: the tool's label, which files may
// go to it, git's mergetool command run as a child with its output captured,
// and the end of the session with its diagnosis. A file the tool left with
// conflict markers is not taken as resolved: its stages are put back. git
// keeps its copies of the three versions in a folder of the session's own,
// which goes when the session ends, also when it was stopped.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <new>

#include "app/app.h"
#include "app/ai/types.h"
#include "app/mergetool/mergetool.h"
#include "app/resolve/merge_view.h"
#include "app/repo/jobs.h"
#include "app/repo/refresh.h"
#include "app/repo/snapshot.h"
#include "app/tab.h"
#include "app/toast.h"
#include "app/views/history_view.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "editor/platform/process/process.h"
#include "git/cmd.h"
#include "git/scan.h"
#include "git/tools.h"
#include "git/tree_files.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

constexpr f64 kToastSeconds = 4;
constexpr usize kLogOutputMax = 700;
constexpr std::string_view kNoFilesNeedMerging = "No files need merging";

// Folders where Linux installs programs, searched after the cleaned PATH: a
// session started from a desktop menu often has a shorter PATH than a shell.
constexpr std::string_view kToolFolders[] = {"/usr/local/bin", "/usr/bin", "/bin", "/snap/bin"};

// What `_ext_exit` posts to the UI thread.
struct Ext_Exit_Note {
    i64 owner = 0;
    bool ok = false;
};

// The check after git reported success: are there conflict markers left?
struct Ext_Check {
    std::string_view path;
    std::string_view label;
    std::string_view stages;  // the path's entries before the session (ls-files -u -z)
    bool markers = false;     // the file still holds a conflict block
    bool restored = false;    // its stages were put back
    std::string_view error;
};

// git's mergetool makes its temporary folder under TMPDIR.
constexpr std::string_view kGitTempPrefix = "git-mergetool-";

// A file's name as a toast names it: on one line, as names are drawn.
std::string _file_name(std::string_view path) { return utf8_shown_line(split_path(path).name); }

bool _has_entry(std::string_view list, std::string_view entry) {
    std::string_view rest = list;
    while (!rest.empty()) {
        usize colon = rest.find(':');
        if (rest.substr(0, colon) == entry) return true;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
    }
    return false;
}

// "PATH=" and the discovery's cleaned PATH, then the usual tool folders that
// it lacks.
std::string _path_with_tool_folders(std::string_view entry) {
    std::string value(entry.substr(5));
    auto add = [&](std::string_view dir) {
        if (!dir.starts_with('/') || _has_entry(value, dir)) return;
        if (!value.empty()) value += ':';
        value += dir;
    };
    if (const char* home = std::getenv("HOME"); home && home[0] == '/') add(format("%s/.local/bin", home));
    for (std::string_view dir : kToolFolders) add(dir);
    return "PATH=" + value;
}

// git's markers are seven characters long unless the file's
// `conflict-marker-size` attribute says otherwise.
constexpr usize kDefaultMarkerSize = 7;

bool _marker_line(std::string_view line, char c, usize size) {
    if (line.size() < size) return false;
    for (usize i = 0; i < size; ++i)
        if (line[i] != c) return false;
    return line.size() == size || line[size] == ' ' || line[size] == '\t' || line[size] == '\r';
}

// An opening marker line followed later by a closing one: a conflict block
// as git writes it.
bool _holds_conflict_block(std::string_view text, usize size) {
    bool open = false;
    std::string_view line;
    while (scan::next_line(&text, &line)) {
        if (_marker_line(line, '<', size)) open = true;
        else if (open && _marker_line(line, '>', size)) return true;
    }
    return false;
}

// The marker size git uses for `path`, from `check-attr -z` output
// ("path NUL attribute NUL value NUL"); as git reads it, a value that is no
// positive number means the default.
usize _marker_size(std::string_view check_attr) {
    if (check_attr.ends_with('\0')) check_attr.remove_suffix(1);
    std::string_view value = check_attr.substr(check_attr.rfind('\0') + 1);
    usize size = 0;
    for (char c : value) {
        if (c < '0' || c > '9' || size > 1000000) return kDefaultMarkerSize;
        size = size * 10 + usize(c - '0');
    }
    return size > 0 ? size : kDefaultMarkerSize;
}

void _ext_check_work(Job* job) {
    auto* c = static_cast<Ext_Check*>(job->payload);
    std::pmr::memory_resource* mem = job_mem(job);
    // Read without following a link anywhere below the work tree.
    Tree_Read file = tree_read(job->repo.root, c->path, job->temp ? job->temp : mem);
    if (file.status != Tree_File_Status::Ok) return;
    const std::string_view attr[] = {"check-attr", "-z", "conflict-marker-size", "--", c->path};
    Process_Result size = git_run(job->repo, Mode::Read, attr, mem);
    if (!_holds_conflict_block(file.text, size.ok ? _marker_size(size.stdout) : kDefaultMarkerSize)) return;
    c->markers = true;
    if (c->stages.empty()) {
        c->error = "its conflict stages were not known";
        return;
    }
    // The entries as they were before the tool ran, in place of the staged
    // file; a mode-0 line, with a zero id as long as theirs, drops the
    // stage-0 entry first. This works in every operation, where --unresolve
    // only knows a merge.
    std::string_view first_id = c->stages.substr(c->stages.find(' ') + 1);
    first_id = first_id.substr(0, first_id.find(' '));
    std::pmr::string input(mem);
    input.append("0 ");
    input.append(first_id.size(), '0');
    input.append(" 0\t");
    input.append(c->path);
    input.push_back('\0');
    input.append(c->stages);
    const std::string_view update[] = {"update-index", "-z", "--index-info"};
    Git_Run_Options with_input;
    with_input.stdin = input;
    Process_Result r = git_run(job->repo, Mode::Write, update, mem, with_input);
    if (!r.ok) {
        c->error = error_text(r, mem);
        return;
    }
    const std::string_view list[] = {"ls-files", "-u", "-z", "--", literal_pathspec(c->path, mem)};
    Process_Result now = git_run(job->repo, Mode::Read, list, mem);
    if (!now.ok) {
        c->error = error_text(now, mem);
        return;
    }
    c->restored = now.stdout == c->stages;
    if (!c->restored) c->error = "the index does not hold its conflict stages";
}

// The session is over for `path`: its resolver closes, asking first, as
// Back does, when it holds edits that no save has written.
void _close_resolver_of(App& app, Tab& tab, std::string_view path) {
    if (tab.merge && tab.merge->path == path) merge_back(app);
}

// A folder of the session's own under the temporary folder; empty when none
// could be made (git then uses the usual one).
std::string _session_temp_make() {
    const char* base = std::getenv("TMPDIR");
    std::string dir = base && base[0] == '/' ? base : "/tmp";
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    dir += "/brenvik-mergetool-XXXXXX";
    if (!::mkdtemp(dir.data())) return {};
    return dir;
}

// What git leaves in the session's folder when it could not clean up (it was
// stopped): its own folders with the copies of the three versions. Anything
// else, and links, stay; so does the folder then.
void _session_temp_remove(const std::string& dir) {
    if (dir.empty()) return;
    int top = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (top >= 0) {
        if (DIR* d = ::fdopendir(::dup(top))) {
            while (dirent* e = ::readdir(d)) {
                std::string_view name = e->d_name;
                if (!name.starts_with(kGitTempPrefix)) continue;
                int sub = ::openat(top, e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                if (sub < 0) continue;
                if (DIR* inner = ::fdopendir(sub)) {
                    while (dirent* f = ::readdir(inner))
                        if (f->d_type != DT_DIR) ::unlinkat(sub, f->d_name, 0);
                    ::closedir(inner);  // closes `sub`
                } else {
                    ::close(sub);
                }
                ::unlinkat(top, e->d_name, AT_REMOVEDIR);
            }
            ::closedir(d);
        }
        ::close(top);
    }
    ::rmdir(dir.c_str());
}

// git starts a tool it does not know without a word (it only names the
// file). So before git runs, the tool's name is judged by git's own rule,
// from its merge-tool library, with the repository's configuration; an
// unknown name is told in git's wording and git is not run. Without the
// library git is run as it is. $1 is the tool's name, $2 git's program file,
// and the rest git's command line.
constexpr std::string_view kJudgeTool =
    "d=$(\"$2\" --exec-path 2>/dev/null)\n"
    "if [ -n \"$d\" ] && [ -r \"$d/git-mergetool--lib\" ]; then\n"
    "  (PATH=\"$d:$PATH\"; TOOL_MODE=merge; . \"$d/git-mergetool--lib\" >/dev/null 2>&1 || exit 0\n"
    "   valid_tool \"$1\" >/dev/null 2>&1) || { printf 'Unknown merge tool %s\\n' \"$1\" >&2; exit 1; }\n"
    "fi\n"
    "shift\n"
    "exec \"$@\"\n";

// The path's unmerged entries in the snapshot the user acted on, written as
// `ls-files -u -z` prints them.
std::string _stages_of(const Tab& tab, std::string_view path) {
    std::string out;
    if (!tab.snapshot || !tab.snapshot->ok) return out;
    for (const Unmerged_Entry& u : tab.snapshot->unmerged) {
        if (u.path != path) continue;
        out += format("%s %s %d\t", u.mode, oid_hex(u.id).text(), u.stage);
        out += path;
        out.push_back('\0');
    }
    return out;
}

void _ext_check_done(Job* job) {
    App* app = app_ptr;
    Tab* tab = app ? app->tab : nullptr;
    if (!tab || tab->generation != job->generation) return;
    auto* c = static_cast<Ext_Check*>(job->payload);
    std::string path(c->path);
    if (c->markers) {
        logf(Log_Level::Info, "mergetool", "%s left conflict markers in %s%s%s", c->label, path,
             c->restored ? "" : "; stages not restored: ", c->error);
        if (c->restored)
            toast_error(format("%s still holds conflict markers", _file_name(path)));
        else
            toast_error(format("%s still holds conflict markers, but its conflict could not be restored: %s",
                               _file_name(path), c->error));
    } else {
        toast(Toast_Kind::Success, format("Resolved %s in %s", _file_name(path), c->label), kToastSeconds);
        merge_advance_after(tab->conflicts, path);
        _close_resolver_of(*app, *tab, path);
    }
    refresh_request(*app);
}

void _ext_done_posted(void* data) {
    auto* note = static_cast<Ext_Exit_Note*>(data);
    Ext_Exit_Note n = *note;
    delete note;
    if (app_ptr) _ext_done(*app_ptr, n.owner, n.ok);
}

// git printed that the file was not in conflict (any more).
bool _nothing_to_merge(Ext_Merge& s) {
    std::lock_guard<std::mutex> guard(s.lock);
    return s.output.find(kNoFilesNeedMerging) != std::string::npos;
}

}  // namespace

std::string_view ext_merge_label(const Ext_Merge& session) {
    return std::string_view(session.label.data(), usize(session.label_length));
}

bool ext_merge_running_for(const Tab& tab, std::string_view path) {
    return tab.ext_merge.running && tab.ext_merge.path == path;
}

std::string merge_tool_label(const App& app) {
    const Workspace_Data& d = app.ws.data;
    if (d.merge_tool.empty()) return {};
    if (d.merge_tool == "git") return "merge tool";
    if (d.merge_tool != "custom") return std::string(d.merge_tool_title.empty() ? d.merge_tool : d.merge_tool_title);
    std::string_view command = trim(d.merge_tool_cmd);
    if (command.empty()) return {};
    if (!d.merge_tool_title.empty()) return std::string(d.merge_tool_title);
    // The program's file name, from the command's first word.
    std::string_view name = command.substr(0, command.find_first_of(" \t"));
    usize slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    if (name.ends_with(".exe")) name.remove_suffix(4);
    if (name.empty() || name.find_first_of("\"'`$=;&|<>()") != std::string_view::npos) return "custom tool";
    return std::string(name);
}

bool merge_tool_can_resolve(App& app, std::string_view path) {
    Tab* tab = app.tab;
    if (!tab || !tab->snapshot || !tab->snapshot->ok) return true;
    bool any = false, ours = false, theirs = false;
    for (const Unmerged_Entry& u : tab->snapshot->unmerged) {
        if (u.path != path) continue;
        if (u.mode == "120000" || u.mode == "160000") return false;
        any = true;
        ours |= u.stage == 2;
        theirs |= u.stage == 3;
    }
    return !any || (ours && theirs);
}

std::vector<std::string> merge_tool_env() {
    // The write environment of every other git run: none of git's variables
    // that would point the run at another repository or change how it reads
    // pathspecs.
    std::span<const std::string_view> write = git_env(Mode::Write);
    std::vector<std::string> env(write.begin(), write.end());
    const std::string& entry = ai_state().path_entry;
    if (entry.starts_with("PATH=")) env.push_back(_path_with_tool_folders(entry));
    return env;
}

void merge_tool_open(App& app, std::string_view path) {
    Tab* tab = app.tab;
    std::string label = merge_tool_label(app);
    if (label.empty() || !tab || !tab->opened) return;
    Ext_Merge& s = tab->ext_merge;
    if (s.running) {
        if (s.path != path)
            toast(Toast_Kind::Info, format("%s is still open for %s", ext_merge_label(s), _file_name(s.path)),
                  kToastSeconds);
        return;
    }
    // git would ask on the terminal about a link or submodule; there is none.
    if (!merge_tool_can_resolve(app, path)) {
        toast(Toast_Kind::Info, format("%s cannot be resolved in %s", _file_name(path), label), kToastSeconds);
        return;
    }
    std::pmr::monotonic_buffer_resource mem(4096);
    const Workspace_Data& d = app.ws.data;
    std::pmr::vector<std::string_view> args = mergetool_args(d.merge_tool, d.merge_tool_cmd, path, &mem);
    Arg_List argv = build_argv(tab->repo, args, &mem);
    // A tool named in the settings is judged as git starts; git's own choice
    // is checked by git itself, and a custom command is always known.
    // (Without a git to run, nothing is wrapped and the start fails as such.)
    std::string git_program;
    if (d.merge_tool != "git" && d.merge_tool != "custom") git_program = process_program_path(argv[0]);
    if (!git_program.empty()) {
        argv[0] = git_program;
        const std::string_view judge[] = {"/bin/sh", "-c", kJudgeTool, "brenvik-mergetool", d.merge_tool};
        argv.insert(argv.begin(), std::begin(judge), std::end(judge));
    }
    s.stages = _stages_of(*tab, path);
    s.temp_dir = _session_temp_make();
    std::vector<std::string> env_text = merge_tool_env();
    if (!s.temp_dir.empty()) env_text.push_back("TMPDIR=" + s.temp_dir);
    std::vector<std::string_view> env(env_text.begin(), env_text.end());

    if (s.output.capacity() < 1024) s.output.reserve(1024);
    s.output.clear();
    s.path.assign(path);
    std::string_view cut = utf8_cut(label, kExtMergeLabelMax);
    std::copy(cut.begin(), cut.end(), s.label.begin());
    s.label_length = i64(cut.size());
    s.owner = tab->id;
    s.stop_requested = false;

    Process_Options po;
    po.args = argv;
    po.env = env;
    // Where the judge reads the repository's configuration; git itself is
    // told its folder.
    if (!git_program.empty()) po.dir = repo_dir(tab->repo);
    po.stderr_mode = Stderr_Mode::Pipe;
    Spawn_Callbacks cb;
    cb.user = &s;
    cb.on_stdout = _ext_out;
    cb.on_stderr = _ext_out;
    cb.on_exit = _ext_exit;
    s.process = _spawn(po, cb);
    if (!s.process) {
        _session_temp_remove(s.temp_dir);
        toast_error("could not start git");
        return;
    }
    s.running = true;
    logf(Log_Level::Info, "mergetool", "%s: %s", ext_merge_label(s), s.path);
}

void _ext_out(void* user, std::string_view chunk) {
    auto* s = static_cast<Ext_Merge*>(user);
    std::lock_guard<std::mutex> guard(s->lock);
    if (s->output.size() > kExtMergeOutputKeep) s->output.erase(0, kExtMergeOutputDrop);
    s->output.append(chunk);
}

void _ext_exit(void* user, i64, bool ok) {
    auto* s = static_cast<Ext_Merge*>(user);
    // Whatever ended the session, git's copies go with it.
    _session_temp_remove(s->temp_dir);
    auto* note = new (std::nothrow) Ext_Exit_Note{s->owner, ok};
    if (note && !job_post(_ext_done_posted, note)) delete note;
}

std::string_view _ext_diagnose(std::string_view output) {
    std::string_view rest = output, line;
    while (scan::next_line(&rest, &line)) {
        line = trim(scan::drop_cr(line));
        if (line.starts_with("The merge tool ") && line.find("is not available") != std::string_view::npos)
            return line;
        if (line.starts_with("Unknown merge tool") ||
            line.starts_with("git config option merge.tool set to unknown tool") || line.starts_with("fatal:"))
            return line;
        if (line.ends_with("command not found") || line.ends_with(": not found")) {
            usize eval = line.find("eval: ");
            return eval == std::string_view::npos ? line : line.substr(eval + 6);
        }
    }
    return {};
}

void _ext_done(App& app, i64 owner, bool ok) {
    Tab* tab = tab_by_id(app, owner);
    if (!tab) return;
    Tab* previous = app.tab;
    app.tab = tab;
    Ext_Merge& s = tab->ext_merge;
    // The waiter has joined the readers: the output is complete.
    release(s.process);
    s.process = nullptr;
    s.running = false;
    std::string label(ext_merge_label(s));
    std::string path = s.path;
    bool checking = false;
    if (ok && _nothing_to_merge(s)) {
        toast(Toast_Kind::Info, format("%s is no longer in conflict", _file_name(path)), kToastSeconds);
        _close_resolver_of(app, *tab, path);
    } else if (ok) {
        // A tool that saved its result with markers left in it did not
        // resolve the file, whatever its exit said.
        Job* job = job_new(&tab->repo, tab->generation, _ext_check_work, _ext_check_done);
        if (job) {
            std::pmr::memory_resource* mem = job_mem(job);
            auto* c = new (mem->allocate(sizeof(Ext_Check), alignof(Ext_Check))) Ext_Check{};
            c->path = arena_copy(mem, path);
            c->label = arena_copy(mem, label);
            c->stages = arena_copy(mem, s.stages);
            job->payload = c;
            job_push(Job_Queue_Kind::Write, job);
            checking = true;
        } else {
            toast(Toast_Kind::Success, format("Resolved %s in %s", _file_name(path), label), kToastSeconds);
            merge_advance_after(tab->conflicts, path);
            _close_resolver_of(app, *tab, path);
        }
    } else if (s.stop_requested) {
        toast(Toast_Kind::Info, format("Stopped %s", label), kToastSeconds);
    } else {
        std::string output;
        {
            std::lock_guard<std::mutex> guard(s.lock);
            output = s.output;
        }
        logf(Log_Level::Info, "mergetool", "%s did not resolve %s: %s", label, path,
             utf8_cut(trim(output), kLogOutputMax));
        std::string_view line = _ext_diagnose(output);
        if (!line.empty()) toast_error(line);
        else toast(Toast_Kind::Info, format("%s closed without resolving %s", label, _file_name(path)), kToastSeconds);
    }
    // The check's completion refreshes after it has put stages back.
    if (!checking) refresh_request(app);
    app.tab = previous;
}

void merge_tool_stop(App& app) {
    Tab* tab = app.tab;
    if (!tab || !tab->ext_merge.running || !tab->ext_merge.process) return;
    tab->ext_merge.stop_requested = true;
    // The tool may close cleanly; whatever of it is left is killed later.
    terminate(tab->ext_merge.process, kExtMergeStopGraceMs);
}

Ext_Merge::~Ext_Merge() {
    if (process) {
        terminate(process, kExtMergeStopGraceMs);
        release(process);
    }
}

void ext_merge_destroy(Ext_Merge& s) {
    if (s.process) {
        // Asked as Stop asks: git's merge tool script removes its copies and
        // git its locks; what ignores it is killed after the grace.
        terminate(s.process, kExtMergeStopGraceMs);
        release(s.process);
        s.process = nullptr;
    }
    s.running = false;
    s.stop_requested = false;
    std::string().swap(s.stages);
    std::string().swap(s.temp_dir);
    std::lock_guard<std::mutex> guard(s.lock);
    std::string().swap(s.output);
    std::string().swap(s.path);
}

void ext_merge_banner(App& app, Rect body) {
    Tab* tab = app.tab;
    if (!tab) return;
    Ui_Context& ui = app.ui;
    const Theme& th = app.theme;
    std::string_view label = ext_merge_label(tab->ext_merge);
    std::pmr::memory_resource* temp = app.temp.resource();
    Rect p{body.x + (body.w - 520) / 2, body.y + (body.h - 170) / 2, 520, 170};
    fill_round_rect(ui.list, th.panel, p, 12);
    stroke_round_rect(ui.list, th.border_strong, p, 12, 1);
    spinner(ui, p.x + 38, p.y + 38, 10, th.accent);
    text_fit(ui, Rect{p.x + 64, p.y + 22, 436, 30}, format_pmr(temp, "Resolving in %s…", label), th.text,
             th.font_title, Align::Left);
    text_fit(ui, Rect{p.x + 64, p.y + 56, 436, 22},
             format_pmr(temp, "Save and close %s to mark the file resolved.", label), th.text_secondary, th.font_ui,
             Align::Left);
    const auto stop = format_pmr(temp, "Stop %s", label);
    if (button(ui, stop, Rect{p.x + 64, p.y + 114, std::max(180.0f, button_width(ui, stop, Icon::None, Button_Style::Normal)), 34}, Button_Style::Normal,
               Icon::None, true, "stop-merge-tool", "", 0))
        merge_tool_stop(app);
}

}  // namespace brenvik
