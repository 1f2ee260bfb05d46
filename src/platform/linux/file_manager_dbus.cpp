// Reveal in the file manager through the freedesktop FileManager1 interface
// on the session bus (Nautilus, Dolphin, Nemo, Caja, Thunar and others):
// it opens the item's folder with the item selected. Where no file manager
// answers there, xdg-open opens the folder itself.
#include <gio/gio.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "platform/environment.h"
#include "platform/file_manager.h"
#include "platform/linux/file_uri.h"
#include "platform/linux/session_bus.h"
#include "platform/paths.h"
#include "platform/process.h"

namespace orvane::platform {

namespace {

// D-Bus activation may have to start the file manager first.
constexpr int SHOW_ITEMS_TIMEOUT_MS = 10000;
// xdg-open is waited for up to this long; one still running then (a file
// manager started in its place) has been handed the folder.
constexpr std::chrono::seconds OPENER_WAIT{10};

enum class Handover { done, no_file_manager };

Handover show_items(const std::string& uri) {
    if (!linux_desktop::session_bus_configured()) return Handover::no_file_manager;
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!address) {
        g_error_free(error);
        return Handover::no_file_manager;
    }
    // A private connection, closed again below: this runs on request threads
    // and must not share the GUI thread's bus connection and its exit-on-close.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) {
        g_error_free(error);
        return Handover::no_file_manager;
    }
    const gchar* uris[] = {uri.c_str(), nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
        "org.freedesktop.FileManager1", "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr,
        G_DBUS_CALL_FLAGS_NONE, SHOW_ITEMS_TIMEOUT_MS, nullptr, &error);
    Handover outcome = Handover::done;
    if (reply) {
        g_variant_unref(reply);
    } else {
        // Nobody owns the name, or it failed. A late reply is different: the
        // call has reached the file manager, which will still show the item.
        if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) outcome = Handover::no_file_manager;
        g_error_free(error);
    }
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return outcome;
}

}  // namespace

void reveal_in_file_manager(const std::string& item) {
    std::error_code ec;
    std::filesystem::path working_folder = std::filesystem::current_path(ec);
    if (ec) working_folder = "/";
    // Absolute, since a URI has no working folder; this also keeps a name
    // that starts with "-" from ever reading as an option below.
    // A Linux path is its UTF-8 text as it stands.
    const std::filesystem::path absolute = linux_desktop::absolute_item(item, working_folder);
    if (show_items(linux_desktop::file_uri(absolute)) == Handover::done) return;

    // No folder view with a selection here: open the containing folder.
    const auto opener = find_on_path("xdg-open");
    if (!opener) return;
    start_detached({opener->string(), absolute.parent_path().string()}, OPENER_WAIT);
}

}  // namespace orvane::platform
