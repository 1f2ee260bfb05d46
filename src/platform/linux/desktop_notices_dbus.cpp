// Notices through org.freedesktop.Notifications on the session bus, and the
// sleep inhibitor through logind (org.freedesktop.login1) on the system bus.
#include <gio/gio.h>
#include <gio/gunixfdlist.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/desktop_notices.h"
#include "platform/file_manager.h"
#include "platform/linux/session_bus.h"

namespace orvane::platform {

namespace {

constexpr int CALL_TIMEOUT_MS = 5000;
constexpr const char* NOTIFICATIONS = "org.freedesktop.Notifications";
constexpr const char* NOTIFICATIONS_PATH = "/org/freedesktop/Notifications";
constexpr const char* SHOW_IN_FOLDER = "show-in-folder";

// A private connection: the shared one of GIO would end the process when
// the bus goes away.
GDBusConnection* connect_to(GBusType type) {
    GError* error = nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(type, nullptr, &error);
    if (!address) {
        g_clear_error(&error);
        return nullptr;
    }
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    g_free(address);
    if (!bus) {
        g_clear_error(&error);
        return nullptr;
    }
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    return bus;
}

// The notices go out from a thread of their own, which also hears the
// server's ActionInvoked signals: a click on "Show in folder" (or on the
// notice itself) shows the file there. It lives as long as the process, so
// the service is never destroyed.
class NoticeService {
public:
    static NoticeService& get() {
        static NoticeService* const service = new NoticeService();
        return *service;
    }

    void post(DesktopNotice notice) {
        auto* job = new Job{this, std::move(notice)};
        g_main_context_invoke_full(context_, G_PRIORITY_DEFAULT, &NoticeService::send_job, job, nullptr);
    }

private:
    struct Job {
        NoticeService* service;
        DesktopNotice notice;
    };

    NoticeService() : context_(g_main_context_new()), loop_(g_main_loop_new(context_, FALSE)) {
        std::thread([this] {
            g_main_context_push_thread_default(context_);
            g_main_loop_run(loop_);
        }).detach();
    }

    static gboolean send_job(gpointer data) {
        auto* job = static_cast<Job*>(data);
        job->service->send(job->notice);
        delete job;
        return G_SOURCE_REMOVE;
    }

    // On the service's thread.
    bool connected() {
        if (bus_ && !g_dbus_connection_is_closed(bus_)) return true;
        if (bus_) g_object_unref(bus_);
        bus_ = nullptr;
        reveal_.clear();
        if (!linux_desktop::session_bus_configured()) return false;
        bus_ = connect_to(G_BUS_TYPE_SESSION);
        if (!bus_) return false;
        // Delivered on this thread, whose context is the default one here.
        g_dbus_connection_signal_subscribe(bus_, NOTIFICATIONS, NOTIFICATIONS, "ActionInvoked", NOTIFICATIONS_PATH,
                                           nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &NoticeService::on_signal, this,
                                           nullptr);
        g_dbus_connection_signal_subscribe(bus_, NOTIFICATIONS, NOTIFICATIONS, "NotificationClosed",
                                           NOTIFICATIONS_PATH, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                           &NoticeService::on_signal, this, nullptr);
        return true;
    }

    // The server's capabilities, asked once per connection: "actions" and
    // "body-markup" change what is sent.
    struct Capabilities {
        bool actions = false;
        bool markup = false;
    };
    std::optional<Capabilities> capabilities() {
        GError* error = nullptr;
        GVariant* reply =
            g_dbus_connection_call_sync(bus_, NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS, "GetCapabilities",
                                        nullptr, G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS,
                                        nullptr, &error);
        if (!reply) {
            g_clear_error(&error);
            return std::nullopt;
        }
        Capabilities found;
        GVariantIter* names = nullptr;
        g_variant_get(reply, "(as)", &names);
        const gchar* name = nullptr;
        while (g_variant_iter_loop(names, "&s", &name)) {
            if (g_strcmp0(name, "actions") == 0) found.actions = true;
            if (g_strcmp0(name, "body-markup") == 0) found.markup = true;
        }
        g_variant_iter_free(names);
        g_variant_unref(reply);
        return found;
    }

    void send(const DesktopNotice& notice) {
        if (!connected()) return;
        const auto caps = capabilities();
        if (!caps) return;  // no notification server answers: nothing is shown

        gchar* body = caps->markup ? g_markup_escape_text(notice.body.c_str(), -1) : g_strdup(notice.body.c_str());
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        const bool clickable = caps->actions && !notice.reveal.empty();
        if (clickable) {
            g_variant_builder_add(&actions, "s", "default");
            g_variant_builder_add(&actions, "s", "Show in folder");
            g_variant_builder_add(&actions, "s", SHOW_IN_FOLDER);
            g_variant_builder_add(&actions, "s", "Show in folder");
        }
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("orvane"));
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, NOTIFICATIONS, NOTIFICATIONS_PATH, NOTIFICATIONS, "Notify",
            g_variant_new("(susssasa{sv}i)", "Orvane", 0u, "orvane", notice.title.c_str(), body, &actions, &hints,
                          -1),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &error);
        g_free(body);
        if (!reply) {
            g_clear_error(&error);
            return;
        }
        guint32 id = 0;
        g_variant_get(reply, "(u)", &id);
        g_variant_unref(reply);
        if (clickable) reveal_[id] = notice.reveal;
    }

    static void on_signal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* signal,
                          GVariant* parameters, gpointer data) {
        auto* self = static_cast<NoticeService*>(data);
        if (g_strcmp0(signal, "ActionInvoked") == 0 && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            guint32 id = 0;
            const gchar* action = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &action);
            const auto it = self->reveal_.find(id);
            if (it == self->reveal_.end()) return;
            if (g_strcmp0(action, SHOW_IN_FOLDER) == 0 || g_strcmp0(action, "default") == 0) {
                reveal_in_file_manager(it->second);
            }
        } else if (g_strcmp0(signal, "NotificationClosed") == 0 &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 id = 0;
            guint32 reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            self->reveal_.erase(id);
        }
    }

    GMainContext* context_;
    GMainLoop* loop_;
    // Only on the service's thread.
    GDBusConnection* bus_ = nullptr;
    std::map<guint32, std::string> reveal_;
};

// Holds logind's inhibitor: the descriptor it handed out. Closing it ends
// the inhibition.
class LogindHold final : public AwakeHold {
public:
    explicit LogindHold(int fd) : fd_(fd) {}
    ~LogindHold() override { ::close(fd_); }
    LogindHold(const LogindHold&) = delete;
    LogindHold& operator=(const LogindHold&) = delete;

private:
    int fd_;
};

}  // namespace

void show_desktop_notice(const DesktopNotice& notice) { NoticeService::get().post(notice); }

std::unique_ptr<AwakeHold> keep_system_awake(const std::string& why) {
    GDBusConnection* bus = connect_to(G_BUS_TYPE_SYSTEM);
    if (!bus) return nullptr;
    GUnixFDList* handed = nullptr;
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(
        bus, "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager", "Inhibit",
        g_variant_new("(ssss)", "sleep", "Orvane", why.c_str(), "block"), G_VARIANT_TYPE("(h)"),
        G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, &handed, nullptr, &error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        if (handed) g_object_unref(handed);
        return nullptr;
    }
    gint32 index = -1;
    g_variant_get(reply, "(h)", &index);
    g_variant_unref(reply);
    int fd = -1;
    if (handed) {
        fd = g_unix_fd_list_get(handed, index, nullptr);  // a duplicate, ours to close
        g_object_unref(handed);
    }
    if (fd < 0) return nullptr;
    return std::make_unique<LogindHold>(fd);
}

}  // namespace orvane::platform
