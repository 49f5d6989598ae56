// The waiting list of toasts; UI thread only.
#include "app/toast.h"

#include "editor/core/elog/log.h"

namespace brenvik {
namespace {
std::vector<Toast_Note> g_toasts;
}  // namespace

void toast(Toast_Kind kind, std::string_view text, f64 seconds) {
    if (g_toasts.size() >= usize(kToastMax)) g_toasts.erase(g_toasts.begin());
    g_toasts.push_back(Toast_Note{kind, std::string(text), seconds});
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
