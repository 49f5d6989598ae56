// The waiting list of toasts; UI thread only.
#include "app/toast.h"

#include "core/utf8.h"
#include "editor/core/elog/log.h"

namespace brenvik {
namespace {
std::vector<Toast_Note> g_toasts;
// Far more than a toast shows (the toolkit cuts at 256 bytes): a child's
// megabytes of output are not worked through for it.
constexpr usize kToastKeptMax = 4096;
}  // namespace

void toast(Toast_Kind kind, std::string_view text, f64 seconds) {
    if (g_toasts.size() >= usize(kToastMax)) g_toasts.erase(g_toasts.begin());
    // Toast texts carry git's and the tools' words and the user's file
    // names: control bytes and broken characters are shown as such, never
    // drawn raw. Line breaks stay: a toast may have more than one line.
    g_toasts.push_back(Toast_Note{kind, utf8_shown(utf8_cut(text, kToastKeptMax), true), seconds});
}

void toast_error(std::string_view text) {
    logf(Log_Level::Warn, "toast", "%s", text);
    toast(Toast_Kind::Error, text, 4);
}

std::vector<Toast_Note> toasts_take() {
    std::vector<Toast_Note> out;
    out.swap(g_toasts);
    return out;
}

}  // namespace brenvik
