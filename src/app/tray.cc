/*
 * Builds a GTK menu and hands it to an indicator, then keeps both in step with the program's
 * state. Each menu item carries a short id, and one shared click handler passes that id to the
 * callback given at construction. Later refreshes change labels and sensitivity in place, so ids
 * and handlers stay attached.
 */
#include "tray.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <fstream>

#include "updater/updater.h"

namespace zvn {

struct Tray::Impl {
    std::function<void(std::string_view)> on_item;
    AppIndicator* indicator = nullptr;
    GtkWidget* menu = nullptr;
    GtkWidget* sync_item = nullptr;
    GtkWidget* pause_item = nullptr;
    // Stays null when updates were disabled at construction, so it is checked before use.
    GtkWidget* update_item = nullptr;
};

namespace {

constexpr char const* IconName = "zelvane-tray";

void on_activate(GtkMenuItem* item, gpointer data) {
    auto* impl = static_cast<Tray::Impl*>(data);
    auto const* id = static_cast<char const*>(g_object_get_data(G_OBJECT(item), "zvn-id"));
    if (id) impl->on_item(id);
}

GtkWidget* add_item(Tray::Impl* impl, char const* id, std::string const& text) {
    GtkWidget* item = gtk_menu_item_new_with_label(text.c_str());
    // GTK stores this pointer without copying the text, so `id` must outlive the item; the string
    // literals passed by the constructor do.
    g_object_set_data(G_OBJECT(item), "zvn-id", const_cast<char*>(id));
    // The handler keeps a raw pointer to the Impl, whose heap address stays fixed for the life of
    // the Tray.
    g_signal_connect(item, "activate", G_CALLBACK(on_activate), impl);
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), item);
    return item;
}

}  // namespace

Tray::Tray(std::string const& id, std::filesystem::path const& icon_dir, std::span<unsigned char const> icon_png,
           UpdateStatus const& update, std::function<void(std::string_view)> on_item)
    : impl_(std::make_unique<Impl>()) {
    impl_->on_item = std::move(on_item);
    impl_->menu = gtk_menu_new();
    add_item(impl_.get(), "show", "Show Zelvane");
    impl_->sync_item = add_item(impl_.get(), "sync", "Sync Now");
    impl_->pause_item = add_item(impl_.get(), "pause", "Pause auto-sync");
    if (update.enabled) impl_->update_item = add_item(impl_.get(), "update", update_menu_text(update));
    add_item(impl_.get(), "quit", "Quit");
    // GTK widgets start hidden, so the items would be missing from the menu without this.
    gtk_widget_show_all(impl_->menu);

    // Without an icon file the indicator still works and shows its title; the icon is a nicety.
    auto const icon_file = icon_dir / (std::string{IconName} + ".png");
    // The temporary stream closes at the end of the statement, so the file is written before the
    // indicator is given its name.
    std::ofstream(icon_file, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char const*>(icon_png.data()), static_cast<std::streamsize>(icon_png.size()));
    // The icon goes in by absolute file name, not by a theme path: with a theme path the
    // indicator's fallback status icon walks past the end of GTK's search-path list and crashes.
    impl_->indicator = app_indicator_new(id.c_str(), icon_file.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
    app_indicator_set_title(impl_->indicator, InitialTrayTooltip);
    app_indicator_set_menu(impl_->indicator, GTK_MENU(impl_->menu));
    // A new indicator starts passive, which keeps it out of view until this call.
    app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
}

Tray::~Tray() {
    // Gives back the reference obtained from app_indicator_new.
    if (impl_->indicator) g_object_unref(impl_->indicator);
}

void Tray::apply(TrayShown const& shown) {
    app_indicator_set_title(impl_->indicator, shown.view.tooltip.c_str());
    if (impl_->update_item) {
        gtk_menu_item_set_label(GTK_MENU_ITEM(impl_->update_item), shown.update_text.c_str());
        gtk_widget_set_sensitive(impl_->update_item, shown.update_enabled);
    }
    gtk_widget_set_sensitive(impl_->sync_item, shown.view.sync_enabled);
    gtk_widget_set_sensitive(impl_->pause_item, shown.view.pause_enabled);
    gtk_menu_item_set_label(GTK_MENU_ITEM(impl_->pause_item), shown.view.pause_text.c_str());
}

}  // namespace zvn
