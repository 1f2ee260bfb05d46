#include "platform/linux/gui_thread.h"

#include <gtk/gtk.h>

#include <clocale>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

namespace orvane::platform::gui {

namespace {

std::once_flag started;
bool display_ok = false;

void gui_main(std::promise<bool> ready) {
    // GTK would switch every locale category to the user's, including
    // LC_NUMERIC, which other threads rely on staying "C". Take only what
    // the dialogs need: character classes and translated labels.
    gtk_disable_setlocale();
    std::setlocale(LC_CTYPE, "");
    std::setlocale(LC_MESSAGES, "");
    // gtk_init_check, unlike gtk_init, returns instead of ending the process
    // when there is no display to talk to.
    const bool ok = gtk_init_check(nullptr, nullptr) != FALSE;
    ready.set_value(ok);
    if (ok) gtk_main();  // runs until the process ends
}

gboolean run_task(gpointer data) {
    try {
        (*static_cast<std::function<void()>*>(data))();
    } catch (...) {
        // Never let an exception unwind through GLib's C frames.
    }
    return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

bool start() {
    std::call_once(started, [] {
        std::promise<bool> ready;
        std::future<bool> answer = ready.get_future();
        // Detached like the other background threads: the process ends by
        // an immediate exit, never by joining.
        std::thread(gui_main, std::move(ready)).detach();
        display_ok = answer.get();
    });
    return display_ok;
}

void post(std::function<void()> task) {
    // An idle source on the default context always runs on the thread in
    // gtk_main; g_main_context_invoke could run it right here instead when
    // the context happens to be free.
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)),
                    delete_task);
}

}  // namespace orvane::platform::gui
