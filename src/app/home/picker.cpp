// The path picker: the desktop's own folder or file dialog run as a child
// (zenity, then kdialog), its standard output collected by the reader thread
// and read on the UI thread once the waiter has posted the exit. A picker
// that cannot start, or ends with its "not found" or error code, hands over
// to the next; with none left the user is told to type the path.
#include "app/home/picker.h"

#include <algorithm>
#include <span>

#include "app/repo/jobs.h"
#include "app/toast.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"
#include "editor/platform/process/process.h"
#include "editor/platform/window/window.h"
#include "ui/widgets.h"

namespace brenvik {
namespace {

Picker_State g_picker;

struct Picker_Command {
    std::span<const std::string_view> folder;
    std::span<const std::string_view> file;
};

constexpr std::string_view kZenityFolder[] = {"zenity", "--file-selection", "--directory"};
constexpr std::string_view kZenityFile[] = {"zenity", "--file-selection"};
constexpr std::string_view kKdialogFolder[] = {"kdialog", "--getexistingdirectory"};
constexpr std::string_view kKdialogFile[] = {"kdialog", "--getopenfilename"};

constexpr Picker_Command kPickers[] = {{kZenityFolder, kZenityFile}, {kKdialogFolder, kKdialogFile}};

// Exit codes after which the next picker is tried: the shell's "not found",
// a failed wait, and the error exit of both dialog programs.
bool _try_next(i64 code) { return code == 127 || code == -1 || code == 255; }

// The exit as posted: 0 for a choice, else the exit code; and which run it
// ended, so that the end of a stopped picker never touches a later one.
struct Pick_Box {
    i64 code = 0;
    i64 run = 0;
};
i64 g_runs = 0;  // raised by every started picker

}  // namespace

Picker_State& picker_state() { return g_picker; }

std::string_view picker_answer(std::string_view output) {
    std::string_view t = trim(output);
    while (t.size() >= 2 && t.back() == '/') t.remove_suffix(1);
    return t;
}

Text_Input_Result path_field(Ui_Context& ui, std::string_view id_text, Rect r, Text_Buffer& buffer,
                             std::string_view placeholder, bool autofocus) {
    const f32 browse_w = std::max(92.0f, button_width(ui, "Browse…", Icon::None, Button_Style::Normal));
    Rect input{r.x, r.y, std::max(r.w - browse_w - 8, 0.0f), r.h};
    Text_Input_Result res = text_input(ui, id_text, input, buffer, placeholder, autofocus, Icon::Folder);
    Rect browse{r.x + r.w - browse_w, r.y, browse_w, r.h};
    push_id(ui, widget_id(ui, id_text));
    if (button(ui, "Browse…", browse, Button_Style::Normal, Icon::None, !g_picker.running, "", "", 0))
        picker_start(buffer, false);
    pop_id(ui);
    return res;
}

void picker_start(Text_Buffer& target, bool want_file) {
    if (g_picker.running) return;
    g_picker.target = &target;
    g_picker.stage = 0;
    g_picker.want_file = want_file;
    _pick_next();
}

void picker_forget() {
    g_picker.target = nullptr;
    g_picker.filled = nullptr;
}

void picker_forget_field(const Text_Buffer* field) {
    if (g_picker.target == field) g_picker.target = nullptr;
    if (g_picker.filled == field) g_picker.filled = nullptr;
}

bool picker_take_filled(const Text_Buffer* field) {
    if (!field || g_picker.filled != field) return false;
    g_picker.filled = nullptr;
    return true;
}

void picker_stop() {
    if (!g_picker.spawned) return;
    kill(g_picker.spawned);
    release(g_picker.spawned);
    g_picker.spawned = nullptr;
    g_picker.running = false;
}

void _pick_next() {
    Picker_State& p = g_picker;
    while (p.stage < i64(std::size(kPickers))) {
        const Picker_Command& cmd = kPickers[usize(p.stage)];
        ++p.stage;
        if (p.output.capacity() < 256) p.output.reserve(256);
        p.output.clear();
        Process_Options po;
        po.args = p.want_file ? cmd.file : cmd.folder;
        po.stderr_mode = Stderr_Mode::Discard;
        Spawn_Callbacks cb;
        cb.user = reinterpret_cast<void*>(++g_runs);
        cb.on_stdout = _pick_out;
        cb.on_exit = _pick_exit;
        Spawned* child = _spawn(po, cb);
        if (!child) continue;
        p.spawned = child;
        p.running = true;
        return;
    }
    p.running = false;
    toast(Toast_Kind::Info,
          p.want_file ? "No file picker found — type the path instead" : "No folder picker found — type the path instead",
          4);
}

// Only the one reader writes `output` while the picker runs; the UI thread
// reads it after the waiter, which joins the reader first, has posted.
void _pick_out(void*, std::string_view chunk) { g_picker.output.append(chunk); }

void _pick_exit(void* user, i64 exit_code, bool ok) {
    Pick_Box* box = new Pick_Box{ok ? 0 : exit_code, reinterpret_cast<i64>(user)};
    (void)job_post(_pick_done, box);
}

void _pick_done(void* data) {
    Pick_Box* box = static_cast<Pick_Box*>(data);
    i64 code = box->code, run = box->run;
    delete box;
    Picker_State& p = g_picker;
    if (!p.spawned || run != g_runs) return;  // stopped meanwhile
    release(p.spawned);
    p.spawned = nullptr;
    p.running = false;
    if (_try_next(code)) {
        logf(Log_Level::Info, "picker", "picker %d ended with %d; trying the next", p.stage - 1, code);
        _pick_next();
    } else if (code == 0) {
        // Only a choice counts: a cancel or a failure leaves the field as it was.
        // So does a path the field cannot hold whole: its first 512 bytes
        // would name another folder.
        std::string_view answer = picker_answer(p.output);
        if (!answer.empty() && p.target && answer.size() > usize(kTextBufferSize)) {
            toast_error(format("The chosen path is longer than this field holds (%d bytes)", kTextBufferSize));
        } else if (!answer.empty() && p.target) {
            text_buffer_set(*p.target, answer);
            p.filled = p.target;
        }
    }
    window::request_redraw();
}

}  // namespace brenvik
