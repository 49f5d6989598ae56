// The desktop theme through GIO. The first source that answers decides:
// GTK_THEME ending in ":dark", the settings portal (only with a session bus,
// since GIO would otherwise launch one), GSettings' interface schema (only
// when installed: g_settings_new aborts on a missing schema), else light.
// Changes are watched on a helper thread with its own GMainContext.
#include "editor/platform/window/theme_linux.h"

#include <gio/gio.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>

#include "editor/core/elog/log.h"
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

// The helper thread's state; set up and torn down by the UI thread.
struct Watch {
    std::mutex lock;
    std::thread thread;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    void (*changed)(bool) = nullptr;
    bool last = false;
};

Watch& _watch() {
    static Watch* w = new Watch();  // never destroyed: the thread may outlive statics
    return *w;
}

void _recheck() {
    Watch& w = _watch();
    bool dark = system_dark();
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

void _watch_main(GMainContext* context, GMainLoop* loop) {
    g_main_context_push_thread_default(context);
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
    // A change that came between the window's first reading and these
    // subscriptions would otherwise be missed.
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

void theme_watch_start(bool dark_now, void (*changed)(bool dark)) {
    Watch& w = _watch();
    std::lock_guard<std::mutex> guard(w.lock);
    if (w.thread.joinable()) return;
    // GTK_THEME pins the answer; without a bus or schema nothing can change.
    if (_from_gtk_theme()) return;
    if (!_has_session_bus()) {
        GSettingsSchema* schema = _interface_schema();
        if (!schema) return;
        g_settings_schema_unref(schema);
    }
    w.changed = changed;
    w.last = dark_now;
    w.context = g_main_context_new();
    w.loop = g_main_loop_new(w.context, FALSE);
    w.thread = std::thread(_watch_main, w.context, w.loop);
}

void theme_watch_stop() {
    Watch& w = _watch();
    std::lock_guard<std::mutex> guard(w.lock);
    if (!w.thread.joinable()) return;
    // The quit runs inside the loop, so it cannot be missed before the loop starts.
    g_main_context_invoke(w.context, _quit_loop, w.loop);
    w.thread.join();
    g_main_loop_unref(w.loop);
    g_main_context_unref(w.context);
    w.loop = nullptr;
    w.context = nullptr;
    w.changed = nullptr;
}

}  // namespace brenvik::window
