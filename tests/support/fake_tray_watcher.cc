/*
 * Plays the desktop's tray watcher on a D-Bus bus, so tray code can be tested without a desktop
 * panel. A thread of its own runs a GLib main loop, and the bus work is handed to it through
 * on_thread, which waits for each job. The constructor starts the loop, connects, exports the
 * object and then waits until the name request is settled. After that the loop answers calls and
 * property reads, set_host changes the answer and signals it, and the destructor undoes the setup
 * in the same thread before joining it.
 */
#include "support/fake_tray_watcher.h"

#include <gio/gio.h>

#include <atomic>
#include <future>
#include <thread>
#include <utility>

namespace zvn::test {
namespace {

constexpr char const* Introspection = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
    <signal name="StatusNotifierHostUnregistered"/>
  </interface>
</node>)";

constexpr char const* Path = "/StatusNotifierWatcher";
constexpr char const* Interface = "org.kde.StatusNotifierWatcher";

}  // namespace

struct FakeTrayWatcher::Impl {
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = nullptr;
    guint object = 0;
    guint name = 0;
    // Atomic because the constructing thread sets it first, while later reads and writes happen on
    // the watcher's thread.
    std::atomic<bool> host{false};
    std::promise<void> owned;  // set once the name is owned, or could not be
    bool owned_told = false;
    std::thread thread;

    void tell_owned() {
        // A promise may be set only once, but a name can be acquired and later lost, which calls
        // this twice. The flag needs no lock, as the calls come from the watcher's thread.
        if (!std::exchange(owned_told, true)) owned.set_value();
    }

    // Runs `work` on the watcher's thread and waits for it.
    template <class Work>
    void on_thread(Work work) {
        // Lives on the caller's stack, as may things that `work` captures by reference; the wait
        // below keeps them alive until the job has run. A job queued before the loop starts simply
        // waits for it.
        std::promise<void> done;
        auto* job = new std::pair<Work, std::promise<void>*>(std::move(work), &done);
        g_main_context_invoke(
            context,
            [](gpointer data) -> gboolean {
                auto* job = static_cast<std::pair<Work, std::promise<void>*>*>(data);
                job->first();
                job->second->set_value();
                delete job;
                return G_SOURCE_REMOVE;
            },
            job);
        done.get_future().wait();
    }
};

namespace {

void on_call(GDBusConnection*, char const*, char const*, char const*, char const*, GVariant*,
             GDBusMethodInvocation* invocation, gpointer) {
    // Each declared method gets an empty reply, so a registering item sees success, but nothing is
    // recorded.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, char const*, char const*, char const*, char const* property, GError**,
                 gpointer data) {
    auto* impl = static_cast<FakeTrayWatcher::Impl*>(data);
    if (g_str_equal(property, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(impl->host.load());
    if (g_str_equal(property, "ProtocolVersion")) return g_variant_new_int32(0);
    // What remains is the list of registered items, which is always empty.
    return g_variant_new_strv(nullptr, 0);
}

GDBusInterfaceVTable const VTable = {on_call, on_get, nullptr, {}};

}  // namespace

FakeTrayWatcher::FakeTrayWatcher(std::string const& bus_address, bool host) : impl_(std::make_unique<Impl>()) {
    impl_->host = host;
    impl_->thread = std::thread([impl = impl_.get()] {
        // GDBus delivers callbacks to the thread-default context of the thread that asked for
        // them. Without this they would go to the global context, which this thread does not run.
        g_main_context_push_thread_default(impl->context);
        g_main_loop_run(impl->loop);
        g_main_context_pop_thread_default(impl->context);
    });
    impl_->on_thread([impl = impl_.get(), &bus_address] {
        if (bus_address.empty()) {
            impl->bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        } else {
            // Both flags are needed for a bus address: the first authenticates as a client, the
            // second makes GDBus say hello to the bus, without which no name can be owned.
            auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
            impl->bus = g_dbus_connection_new_for_address_sync(bus_address.c_str(), flags, nullptr, nullptr, nullptr);
        }
        if (impl->bus == nullptr) {
            // No name request will follow, so the wait in the constructor has to be released here.
            impl->tell_owned();
            return;
        }
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(Introspection, nullptr);
        // Exported before the name is requested, so a client that sees the name appear already
        // finds the object.
        impl->object = g_dbus_connection_register_object(impl->bus, Path, node->interfaces[0], &VTable, impl, nullptr,
                                                         nullptr);
        g_dbus_node_info_unref(node);
        // The first callback means the name was acquired, the second that it was lost or not
        // obtained. Either ends the wait, so construction also finishes when another watcher holds
        // the name.
        impl->name = g_bus_own_name_on_connection(
            impl->bus, Interface, G_BUS_NAME_OWNER_FLAGS_NONE,
            [](GDBusConnection*, char const*, gpointer data) { static_cast<Impl*>(data)->tell_owned(); },
            [](GDBusConnection*, char const*, gpointer data) { static_cast<Impl*>(data)->tell_owned(); }, impl,
            nullptr);
    });
    // The callbacks arrive after the job above has returned to the loop. Waiting inside that job
    // would block the very loop that delivers them.
    impl_->owned.get_future().wait();
}

FakeTrayWatcher::~FakeTrayWatcher() {
    impl_->on_thread([impl = impl_.get()] {
        if (impl->name != 0) g_bus_unown_name(impl->name);
        if (impl->object != 0) g_dbus_connection_unregister_object(impl->bus, impl->object);
        if (impl->bus != nullptr) {
            // Sends what is still queued before the connection closes.
            g_dbus_connection_flush_sync(impl->bus, nullptr, nullptr);
            g_dbus_connection_close_sync(impl->bus, nullptr, nullptr);
            g_object_unref(impl->bus);
        }
        g_main_loop_quit(impl->loop);
    });
    // The thread uses the loop and context until it ends, so they are released only after the
    // join.
    impl_->thread.join();
    g_main_loop_unref(impl_->loop);
    g_main_context_unref(impl_->context);
}

void FakeTrayWatcher::set_host(bool host, bool properties_changed) {
    impl_->on_thread([impl = impl_.get(), host, properties_changed] {
        impl->host = host;
        if (impl->bus == nullptr) return;
        char const* signal = host ? "StatusNotifierHostRegistered" : "StatusNotifierHostUnregistered";
        g_dbus_connection_emit_signal(impl->bus, nullptr, Path, Interface, signal, nullptr, nullptr);
        // When false, only the host signal goes out, and a client that relies on cached properties
        // keeps its old value. With host false and this true, the host-unregistered signal is
        // followed by a property change to false.
        if (properties_changed) {
            GVariantBuilder changed;
            g_variant_builder_init(&changed, G_VARIANT_TYPE("a{sv}"));
            g_variant_builder_add(&changed, "{sv}", "IsStatusNotifierHostRegistered", g_variant_new_boolean(host));
            char const* const none[] = {nullptr};
            g_dbus_connection_emit_signal(impl->bus, nullptr, Path, "org.freedesktop.DBus.Properties",
                                          "PropertiesChanged",
                                          g_variant_new("(sa{sv}^as)", Interface, &changed, none), nullptr);
        }
        // The signals have been written out when set_host returns, though a client may not have
        // handled them yet.
        g_dbus_connection_flush_sync(impl->bus, nullptr, nullptr);
    });
}

}  // namespace zvn::test
