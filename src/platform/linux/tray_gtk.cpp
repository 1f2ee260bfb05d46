// The tray icon as a StatusNotifierItem (libayatana-appindicator), which
// falls back to an XEmbed icon where the panel only knows the old tray.
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "platform/linux/gui_thread.h"
#include "platform/tray.h"

// GtkStatusIcon is deprecated, yet it is the only XEmbed tray icon GTK has.
G_GNUC_BEGIN_IGNORE_DEPRECATIONS

namespace {

// An AppIndicator whose XEmbed fallback shows the picture straight from
// memory and carries the title as its tooltip; the library's own fallback
// can only load named or file icons and shows no tooltip.
struct OrvaneIndicator {
    AppIndicator parent;
};
struct OrvaneIndicatorClass {
    AppIndicatorClass parent_class;
};

}  // namespace

G_DEFINE_TYPE(OrvaneIndicator, orvane_indicator, APP_INDICATOR_TYPE)

namespace {

constexpr const char* PICTURE_KEY = "orvane-picture";
// The menu item that the icon's left click activates.
constexpr const char* OPEN_ITEM_KEY = "orvane-open-item";

void pop_up_menu(GtkStatusIcon* icon, guint button, guint32 time, AppIndicator* indicator) {
    GtkMenu* menu = app_indicator_get_menu(indicator);
    if (!menu) return;
    gtk_menu_popup(menu, nullptr, nullptr, gtk_status_icon_position_menu, icon, button, time);
}

// A left click opens the page, as the first menu item does; the clicks of
// a double click open it once.
void on_activate(GtkStatusIcon*, gpointer indicator) {
    static gint64 last_open = 0;
    const gint64 now = g_get_monotonic_time();
    gint interval_ms = 400;
    g_object_get(gtk_settings_get_default(), "gtk-double-click-time", &interval_ms, nullptr);
    if (last_open != 0 && now - last_open < gint64{interval_ms} * 1000) return;
    last_open = now;
    if (auto* item = static_cast<GtkMenuItem*>(g_object_get_data(G_OBJECT(indicator), OPEN_ITEM_KEY))) {
        gtk_menu_item_activate(item);
    }
}

void on_popup_menu(GtkStatusIcon* icon, guint button, guint time, gpointer indicator) {
    pop_up_menu(icon, button, time, static_cast<AppIndicator*>(indicator));
}

void on_new_status(AppIndicator* indicator, const gchar*, gpointer icon) {
    gtk_status_icon_set_visible(GTK_STATUS_ICON(icon),
                                app_indicator_get_status(indicator) != APP_INDICATOR_STATUS_PASSIVE);
}

GtkStatusIcon* make_fallback(AppIndicator* indicator) {
    auto* picture = static_cast<GdkPixbuf*>(g_object_get_data(G_OBJECT(indicator), PICTURE_KEY));
    GtkStatusIcon* icon = gtk_status_icon_new_from_pixbuf(picture);
    const gchar* title = app_indicator_get_title(indicator);
    gtk_status_icon_set_name(icon, app_indicator_get_id(indicator));
    if (title) {
        gtk_status_icon_set_title(icon, title);
        gtk_status_icon_set_tooltip_text(icon, title);
    }
    g_signal_connect(icon, "activate", G_CALLBACK(on_activate), indicator);
    g_signal_connect(icon, "popup-menu", G_CALLBACK(on_popup_menu), indicator);
    g_signal_connect(indicator, "new-status", G_CALLBACK(on_new_status), icon);
    on_new_status(indicator, nullptr, icon);
    return icon;
}

// A panel with StatusNotifier support turned up after all.
void drop_fallback(AppIndicator* indicator, GtkStatusIcon* icon) {
    g_signal_handlers_disconnect_by_data(indicator, icon);
    gtk_status_icon_set_visible(icon, FALSE);
    g_object_unref(icon);
}

}  // namespace

static void orvane_indicator_class_init(OrvaneIndicatorClass* klass) {
    klass->parent_class.fallback = make_fallback;
    klass->parent_class.unfallback = drop_fallback;
}

static void orvane_indicator_init(OrvaneIndicator*) {}

namespace orvane::platform {

namespace {

GdkPixbuf* pixbuf_from(const RgbImage& image) {
    const auto expected = static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 3;
    if (image.width <= 0 || image.height <= 0 || image.pixels.size() != expected) {
        throw std::runtime_error("tray picture has the wrong size");
    }
    GBytes* bytes = g_bytes_new(image.pixels.data(), image.pixels.size());
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, FALSE, 8, image.width,
                                                  image.height, image.width * 3);
    g_bytes_unref(bytes);
    return pixbuf;
}

// A StatusNotifier host reads the picture itself, by file name: write it to
// the user's runtime folder (a tmpfs cleared at logout). Every start writes
// the same file again, atomically, so copies of the program never see half
// a picture and nothing piles up.
std::string save_picture(GdkPixbuf* pixbuf) {
    gchar* folder = g_build_filename(g_get_user_runtime_dir(), "orvane", nullptr);
    gchar* file = g_build_filename(folder, "tray-icon.png", nullptr);
    std::string result = file;
    gchar* png = nullptr;
    gsize png_size = 0;
    const bool ok = g_mkdir_with_parents(folder, 0700) == 0 &&
                    gdk_pixbuf_save_to_buffer(pixbuf, &png, &png_size, "png", nullptr, nullptr) &&
                    g_file_set_contents(file, png, static_cast<gssize>(png_size), nullptr);
    g_free(png);
    g_free(file);
    g_free(folder);
    if (!ok) throw std::runtime_error("cannot store the tray picture");
    return result;
}

void run_menu_action(GtkMenuItem*, gpointer action) {
    const auto& on_menu_item = *static_cast<std::function<void()>*>(action);
    if (on_menu_item) on_menu_item();
}

void delete_action(gpointer action, GClosure*) { delete static_cast<std::function<void()>*>(action); }

// Builds the indicator, hidden. GUI thread only.
AppIndicator* build_indicator(const TrayIconSpec& spec) {
    GdkPixbuf* picture = pixbuf_from(spec.picture);
    std::string picture_file;
    try {
        picture_file = save_picture(picture);
    } catch (...) {
        g_object_unref(picture);
        throw;
    }
    // An absolute icon name is handed to StatusNotifier hosts as a file.
    auto* indicator = static_cast<AppIndicator*>(
        g_object_new(orvane_indicator_get_type(), "id", spec.name.c_str(), "category",
                     "ApplicationStatus", "icon-name", picture_file.c_str(), nullptr));
    g_object_set_data_full(G_OBJECT(indicator), PICTURE_KEY, picture, g_object_unref);
    app_indicator_set_title(indicator, spec.title.c_str());

    GtkWidget* menu = gtk_menu_new();
    const auto append = [menu](const std::string& label, const std::function<void()>& action) {
        GtkWidget* entry = gtk_menu_item_new_with_label(label.c_str());
        g_signal_connect_data(entry, "activate", G_CALLBACK(run_menu_action), new std::function<void()>(action),
                              delete_action, GConnectFlags{});
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
        return entry;
    };
    GtkWidget* open = append(spec.open_item.label, spec.open_item.action);
    for (const auto& more : spec.more_items) append(more.label, more.action);
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    append(spec.menu_item, spec.on_menu_item);
    gtk_widget_show_all(menu);
    g_object_set_data(G_OBJECT(indicator), OPEN_ITEM_KEY, open);
    // A StatusNotifier panel keeps the left click for the menu; its middle
    // click ("secondary activate") opens the page.
    app_indicator_set_secondary_activate_target(indicator, open);
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    return indicator;
}

class GtkTrayIcon final : public TrayIcon {
public:
    explicit GtkTrayIcon(AppIndicator* indicator) : indicator_(indicator) {}

    // The icon's events are handled on the GUI thread; the calling thread
    // only shows the icon and keeps the tray's lifetime until stop().
    void run() override {
        AppIndicator* indicator = indicator_;
        gui::post([indicator] { app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE); });
        std::unique_lock lock(m_);
        cv_.wait(lock, [this] { return stopped_; });
    }

    // Hides the icon without waiting for the GUI thread: the caller is about
    // to end the process, which takes the icon off the panel in any case.
    void stop() override {
        {
            std::lock_guard lock(m_);
            if (stopped_) return;
            stopped_ = true;
        }
        cv_.notify_all();
        AppIndicator* indicator = indicator_;
        gui::post([indicator] { app_indicator_set_status(indicator, APP_INDICATOR_STATUS_PASSIVE); });
    }

private:
    AppIndicator* indicator_;  // lives as long as the process; touched on the GUI thread only
    std::mutex m_;
    std::condition_variable cv_;
    bool stopped_ = false;
};

}  // namespace

std::unique_ptr<TrayIcon> create_tray_icon(const TrayIconSpec& spec) {
    if (!gui::start()) throw std::runtime_error("no display for a tray icon");
    auto built = std::make_shared<std::promise<AppIndicator*>>();
    std::future<AppIndicator*> indicator = built->get_future();
    gui::post([spec, built] {
        try {
            built->set_value(build_indicator(spec));
        } catch (...) {
            built->set_exception(std::current_exception());
        }
    });
    return std::make_unique<GtkTrayIcon>(indicator.get());
}

}  // namespace orvane::platform

G_GNUC_END_IGNORE_DEPRECATIONS
