// The waiting list of toasts; UI thread only.
#include "app/toast.h"

#include "app/app.h"
#include "app/tab.h"
#include "core/format.h"
#include "core/utf8.h"
#include "editor/core/elog/log.h"

namespace brenvik {
namespace {
std::vector<Toast_Note> g_toasts;
// Far more than a toast shows (the toolkit cuts at 256 bytes): a child's
// megabytes of output are not worked through for it.
constexpr usize kToastKeptMax = 4096;

// Toasts show over whatever tab is in front: one said for another tab (the
// end of its operation, while the user looks at another) names the
// repository it is about.
std::string _named(std::string_view text) {
    const App* app = app_ptr;
    if (!app || !app->tab) return std::string(text);
    const Tab* front = app->active >= 0 && usize(app->active) < app->tabs.size() ? app->tabs[usize(app->active)] : nullptr;
    if (front == app->tab) return std::string(text);
    const std::string_view name = app->tab->name.empty() ? app->tab->path : std::string_view(app->tab->name);
    return format("%s: %s", utf8_shown_line(name), text);
}
}  // namespace

void toast(Toast_Kind kind, std::string_view text, f64 seconds) {
    if (g_toasts.size() >= usize(kToastMax)) g_toasts.erase(g_toasts.begin());
    // Toast texts carry git's and the tools' words and the user's file
    // names: control bytes and broken characters are shown as such, never
    // drawn raw. Line breaks stay: a toast may have more than one line.
    const std::string named = _named(text);
    g_toasts.push_back(Toast_Note{kind, utf8_shown(utf8_cut(named, kToastKeptMax), true), seconds});
}

void toast_error(std::string_view text) {
    logf(Log_Level::Warn, "toast", "%s", _named(text));
    toast(Toast_Kind::Error, text, 4);
}

std::vector<Toast_Note> toasts_take() {
    std::vector<Toast_Note> out;
    out.swap(g_toasts);
    return out;
}

}  // namespace brenvik
