#include <gio/gio.h>

#include <utility>

#include "platform/tray_host.h"

namespace zvn {
namespace {

constexpr char const* WatcherName = "org.kde.StatusNotifierWatcher";
constexpr char const* WatcherPath = "/StatusNotifierWatcher";
constexpr char const* WatcherInterface = "org.kde.StatusNotifierWatcher";
constexpr char const* HostProperty = "IsStatusNotifierHostRegistered";
// A watcher answers at once; the limit only keeps a hung one from stalling start-up for D-Bus's
// default 25 s.
constexpr int QueryTimeoutMs = 2000;

bool host_from_reply(GVariant* reply) {
    if (reply == nullptr) return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    bool const present = g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) && g_variant_get_boolean(value);
    g_variant_unref(value);
    g_variant_unref(reply);
    return present;
}

GVariant* host_property_args() {
    return g_variant_new("(ss)", WatcherInterface, HostProperty);
}

class DbusTrayHostWatch final : public TrayHostWatch {
public:
    DbusTrayHostWatch(GDBusConnection* bus, std::function<void(bool)> on_change)
        : bus_(bus), on_change_(std::move(on_change)), cancellable_(g_cancellable_new()) {
        if (bus_ == nullptr) return;
        subscriptions_[0] = g_dbus_connection_signal_subscribe(
            bus_, "org.freedesktop.DBus", "org.freedesktop.DBus", "NameOwnerChanged", "/org/freedesktop/DBus",
            WatcherName, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
        // Watchers differ in what they announce: KDE's sends StatusNotifierHostRegistered and
        // ...Unregistered, others PropertiesChanged. Any of them is only a cue to ask again.
        subscriptions_[1] = g_dbus_connection_signal_subscribe(bus_, nullptr, WatcherInterface, nullptr, WatcherPath,
                                                               nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
        subscriptions_[2] = g_dbus_connection_signal_subscribe(
            bus_, nullptr, "org.freedesktop.DBus.Properties", "PropertiesChanged", WatcherPath, WatcherInterface,
            G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
        // Asked after subscribing, so that a change in between is not lost but asked about again.
        // No auto-start: a watcher that is not running means no tray, not a service to launch.
        GVariant* reply = g_dbus_connection_call_sync(bus_, WatcherName, WatcherPath, "org.freedesktop.DBus.Properties",
                                                      "Get", host_property_args(), G_VARIANT_TYPE("(v)"),
                                                      G_DBUS_CALL_FLAGS_NO_AUTO_START, QueryTimeoutMs, nullptr, nullptr);
        present_ = host_from_reply(reply);
    }

    ~DbusTrayHostWatch() override {
        g_cancellable_cancel(cancellable_);
        if (bus_ != nullptr) {
            for (guint id : subscriptions_) {
                if (id != 0) g_dbus_connection_signal_unsubscribe(bus_, id);
            }
            g_object_unref(bus_);
        }
        g_object_unref(cancellable_);
    }

    bool host_present() const override { return present_; }

private:
    static void on_signal(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant*,
                          gpointer data) {
        static_cast<DbusTrayHostWatch*>(data)->query();
    }

    // Replies arrive in the order asked, so the last one is the bus's latest word.
    void query() {
        g_dbus_connection_call(bus_, WatcherName, WatcherPath, "org.freedesktop.DBus.Properties", "Get",
                               host_property_args(), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                               QueryTimeoutMs, cancellable_, on_reply, this);
    }

    static void on_reply(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        // Cancelled: the watch is gone, and `data` with it.
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return;
        }
        g_clear_error(&error);  // no watcher, or one that cannot answer: no tray
        auto* self = static_cast<DbusTrayHostWatch*>(data);
        bool const present = host_from_reply(reply);
        if (present == self->present_) return;
        self->present_ = present;
        self->on_change_(present);
    }

    GDBusConnection* bus_;
    std::function<void(bool)> on_change_;
    GCancellable* cancellable_;
    guint subscriptions_[3] = {0, 0, 0};
    bool present_ = false;
};

}  // namespace

std::unique_ptr<TrayHostWatch> watch_tray_host(std::function<void(bool)> on_change) {
    return std::make_unique<DbusTrayHostWatch>(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr),
                                               std::move(on_change));
}

std::unique_ptr<TrayHostWatch> watch_tray_host(std::string const& bus_address, std::function<void(bool)> on_change) {
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    return std::make_unique<DbusTrayHostWatch>(
        g_dbus_connection_new_for_address_sync(bus_address.c_str(), flags, nullptr, nullptr, nullptr),
        std::move(on_change));
}

}  // namespace zvn
