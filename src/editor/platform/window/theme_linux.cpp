// The desktop theme through GIO. The first source that answers decides:
// GTK_THEME ending in ":dark", the settings portal (only with a session bus,
// since GIO would otherwise launch one), GSettings' interface schema (only
// when installed: g_settings_new aborts on a missing schema), else light.
// A helper thread with its own GMainContext reads it first (GIO's set-up,
// the bus connection and the settings backend cost the UI thread tens of
// milliseconds, and start-up begins the read before SDL's own set-up, which
// it then runs beside), then stays to watch for changes when there is
// anything to watch.
#include "editor/platform/window/theme_linux.h"

#include <gio/gio.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "editor/core/elog/log.h"
#include "editor/core/elog/startup_trace.h"
#include "editor/platform/window/window.h"

namespace brenvik::window {
namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kPortalIface = "org.freedesktop.portal.Settings";
constexpr const char* kAppearance = "org.freedesktop.appearance";
constexpr const char* kColorScheme = "color-scheme";
constexpr const char* kInterfaceSchema = "org.gnome.desktop.interface";

bool _ends_with(std::string_view text, std::string_view tail) {
    return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

bool _has_session_bus() {
    const char* a = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return a && *a;
}

std::optional<bool> _from_gtk_theme() {
    const char* t = std::getenv("GTK_THEME");
    if (t && _ends_with(t, ":dark")) return true;
    return std::nullopt;
}

// The portal's answer: 1 prefers dark, 2 prefers light, 0 has no preference.
std::optional<bool> _from_scheme_value(GVariant* v) {
    while (v && g_variant_is_of_type(v, G_VARIANT_TYPE_VARIANT)) {
        GVariant* inner = g_variant_get_variant(v);
        g_variant_unref(v);
        v = inner;
    }
    std::optional<bool> r;
    if (v && g_variant_is_of_type(v, G_VARIANT_TYPE_UINT32)) {
        u32 n = g_variant_get_uint32(v);
        if (n == 1) r = true;
        if (n == 2) r = false;
    }
    if (v) g_variant_unref(v);
    return r;
}

std::optional<bool> _from_portal() {
    if (!_has_session_bus()) return std::nullopt;
    GError* err = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus) {
        g_clear_error(&err);
        return std::nullopt;
    }
    GVariant* reply = g_dbus_connection_call_sync(bus, kPortalName, kPortalPath, kPortalIface, "Read",
                                                  g_variant_new("(ss)", kAppearance, kColorScheme),
                                                  G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 500, nullptr, &err);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&err);
        return std::nullopt;
    }
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return _from_scheme_value(value);
}

GSettingsSchema* _interface_schema() {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    if (!source) return nullptr;
    return g_settings_schema_source_lookup(source, kInterfaceSchema, TRUE);
}

std::optional<bool> _from_gsettings() {
    GSettingsSchema* schema = _interface_schema();
    if (!schema) return std::nullopt;
    GSettings* gs = g_settings_new_full(schema, nullptr, nullptr);
    std::optional<bool> r;
    if (g_settings_schema_has_key(schema, kColorScheme)) {
        gchar* s = g_settings_get_string(gs, kColorScheme);
        if (std::strcmp(s, "prefer-dark") == 0) r = true;
        if (std::strcmp(s, "prefer-light") == 0) r = false;
        g_free(s);
    }
    if (!r && g_settings_schema_has_key(schema, "gtk-theme")) {
        gchar* s = g_settings_get_string(gs, "gtk-theme");
        if (_ends_with(s, "-dark")) r = true;
        g_free(s);
    }
    g_object_unref(gs);
    g_settings_schema_unref(schema);
    return r;
}

Log_Level _glib_level(GLogLevelFlags flags) {
    if (flags & G_LOG_LEVEL_ERROR) return Log_Level::Fatal;
    if (flags & G_LOG_LEVEL_CRITICAL) return Log_Level::Error;
    if (flags & G_LOG_LEVEL_WARNING) return Log_Level::Warn;
    if (flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return Log_Level::Info;
    return Log_Level::Debug;
}

GLogWriterOutput _glib_writer(GLogLevelFlags flags, const GLogField* fields, gsize n, gpointer) {
    std::string_view domain = "glib", message;
    for (gsize i = 0; i < n; ++i) {
        const GLogField& f = fields[i];
        if (f.length >= 0) continue;  // binary fields carry nothing we print
        const char* v = static_cast<const char*>(f.value);
        if (std::strcmp(f.key, "MESSAGE") == 0) message = v;
        if (std::strcmp(f.key, "GLIB_DOMAIN") == 0 && v) domain = v;
    }
    logf(_glib_level(flags), "glib", "%s: %s", domain, message);
    return G_LOG_WRITER_HANDLED;
}

// The helper thread's state; set up and torn down by the UI thread, shared
// with the helper under `lock`.
struct Watch {
    std::mutex lock;
    std::condition_variable read_done;
    std::thread thread;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    void (*changed)(bool) = nullptr;
    bool read = false;  // the first reading is done
    bool last = false;  // the latest reading
};

Watch& _watch() {
    static Watch* w = new Watch();  // never destroyed: the thread may outlive statics
    return *w;
}

// Reports a reading that differs from the last one, under the lock, so that
// reports reach `changed` in the order they were read.
void _recheck() {
    Watch& w = _watch();
    const bool dark = system_dark();
    std::lock_guard<std::mutex> guard(w.lock);
    if (dark == w.last) return;
    w.last = dark;
    if (w.changed) w.changed(dark);
}

void _on_portal_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* params,
                       gpointer) {
    const gchar* ns = nullptr;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(ssv)"))) return;
    g_variant_get(params, "(&s&sv)", &ns, &key, &value);
    bool ours = std::strcmp(ns, kAppearance) == 0 && std::strcmp(key, kColorScheme) == 0;
    if (value) g_variant_unref(value);
    if (ours) _recheck();
}

void _on_gsettings_changed(GSettings*, const gchar*, gpointer) { _recheck(); }

// Whether the answer can change while we run: GTK_THEME pins it, and
// without a bus or the schema nothing can tell us of a change.
bool _watchable() {
    if (_from_gtk_theme()) return false;
    if (_has_session_bus()) return true;
    GSettingsSchema* schema = _interface_schema();
    if (!schema) return false;
    g_settings_schema_unref(schema);
    return true;
}

void _watch_main(GMainContext* context, GMainLoop* loop) {
    g_main_context_push_thread_default(context);
    Watch& w = _watch();
    const bool dark = system_dark();
    {
        std::lock_guard<std::mutex> guard(w.lock);
        w.last = dark;
        w.read = true;
    }
    w.read_done.notify_all();
    startup_trace::note("theme-read");
    if (!_watchable()) {
        g_main_context_pop_thread_default(context);
        return;
    }
    GDBusConnection* bus = nullptr;
    guint subscription = 0;
    if (_has_session_bus()) {
        bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (bus)
            subscription = g_dbus_connection_signal_subscribe(bus, kPortalName, kPortalIface, "SettingChanged",
                                                              kPortalPath, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                              _on_portal_signal, nullptr, nullptr);
    }
    GSettings* gs = nullptr;
    if (GSettingsSchema* schema = _interface_schema()) {
        gs = g_settings_new_full(schema, nullptr, nullptr);
        if (g_settings_schema_has_key(schema, kColorScheme))
            g_signal_connect(gs, "changed::color-scheme", G_CALLBACK(_on_gsettings_changed), nullptr);
        if (g_settings_schema_has_key(schema, "gtk-theme"))
            g_signal_connect(gs, "changed::gtk-theme", G_CALLBACK(_on_gsettings_changed), nullptr);
        g_settings_schema_unref(schema);
    }
    // A change that came between the first reading and these subscriptions
    // would otherwise be missed.
    _recheck();
    g_main_loop_run(loop);
    if (gs) g_object_unref(gs);
    if (bus) {
        if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
        g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context);
}

gboolean _quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

bool system_dark() {
    if (auto r = _from_gtk_theme()) return *r;
    if (auto r = _from_portal()) return *r;
    if (auto r = _from_gsettings()) return *r;
    return false;
}

void glib_log_to_elog() {
    static std::once_flag once;
    std::call_once(once, [] { g_log_set_writer_func(_glib_writer, nullptr, nullptr); });
}

void theme_read_ahead() {
    glib_log_to_elog();
    Watch& w = _watch();
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.thread.joinable()) return;
    w.read = false;
    w.context = g_main_context_new();
    w.loop = g_main_loop_new(w.context, FALSE);
    w.thread = std::thread(_watch_main, w.context, w.loop);
}

bool theme_first_reading() {
    theme_read_ahead();  // when start-up did not
    Watch& w = _watch();
    std::unique_lock<std::mutex> guard(w.lock);
    w.read_done.wait(guard, [&w] { return w.read; });
    return w.last;
}

void theme_watch_start(bool dark_now, void (*changed)(bool dark)) {
    Watch& w = _watch();
    std::lock_guard<std::mutex> guard(w.lock);
    if (!w.thread.joinable()) return;
    w.changed = changed;
    // A change read since the window took its reading.
    if (w.read && w.last != dark_now) changed(w.last);
}

void theme_watch_stop() {
    Watch& w = _watch();
    std::thread thread;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    {
        std::lock_guard<std::mutex> guard(w.lock);
        if (!w.thread.joinable()) return;
        thread = std::move(w.thread);
        std::swap(context, w.context);
        std::swap(loop, w.loop);
        w.changed = nullptr;
        w.read = false;
    }
    // The quit runs inside the loop, so it cannot be missed before the loop
    // starts; a helper that found nothing to watch has ended already.
    g_main_context_invoke(context, _quit_loop, loop);
    thread.join();
    g_main_loop_unref(loop);
    g_main_context_unref(context);
}

}  // namespace brenvik::window
