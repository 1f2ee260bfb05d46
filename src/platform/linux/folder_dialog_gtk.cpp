// The folder and file choosers: GtkFileChooserNative in select-folder or
// open mode, which GTK turns into the desktop portal's dialog where it is set
// to use one (sandboxes, desktops that ask for it) and into its own dialog
// elsewhere.
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif

#include <future>
#include <memory>
#include <stdexcept>

#include "platform/folder_dialog.h"
#include "platform/linux/gui_thread.h"

namespace orvane::platform {

namespace {

using Answer = std::optional<std::string>;

// One open dialog. Owned by the GUI thread from show_dialog until the
// dialog answers.
struct DialogRequest {
    std::promise<Answer> answer;
    GtkWidget* owner = nullptr;
    GtkFileChooserNative* dialog = nullptr;
};

void on_response(GtkNativeDialog* native, gint response, gpointer data) {
    std::unique_ptr<DialogRequest> request(static_cast<DialogRequest*>(data));
    Answer folder;
    if (response == GTK_RESPONSE_ACCEPT) {
        // Local folders only (the chooser's default), so a name always exists.
        if (gchar* name = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(native))) {
            folder = name;
            g_free(name);
        }
    }
    request->answer.set_value(std::move(folder));
    g_object_unref(request->dialog);
    gtk_widget_destroy(request->owner);
}

// GTK's own dialog window is transient for the owner: put it above other
// windows too and give it the focus, so it comes up in front of the browser
// that asked for it. A portal dialog belongs to another process and is
// placed by the desktop.
void raise_dialog_windows(GtkWidget* owner) {
    GList* windows = gtk_window_list_toplevels();
    for (GList* it = windows; it; it = it->next) {
        GtkWindow* window = GTK_WINDOW(it->data);
        if (gtk_window_get_transient_for(window) != GTK_WINDOW(owner)) continue;
        gtk_window_group_add_window(gtk_window_get_group(GTK_WINDOW(owner)), window);
        gtk_window_set_keep_above(window, TRUE);
        guint32 when = GDK_CURRENT_TIME;
#ifdef GDK_WINDOWING_X11
        // A fresh server timestamp lets the window manager hand the focus
        // over, where a request without one may be refused as focus stealing.
        GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
        if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) when = gdk_x11_get_server_time(gdk_window);
#endif
        gtk_window_present_with_time(window, when);
    }
    g_list_free(windows);
}

// GUI thread only.
void show_dialog(std::unique_ptr<DialogRequest> request, const std::string& title,
                 const std::string& start_folder, GtkFileChooserAction action) {
    // The hidden owner: never shown, but realised so that the dialog can be
    // made transient for it, and set to stay above all other windows.
    GtkWidget* owner = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_keep_above(GTK_WINDOW(owner), TRUE);
    gtk_window_set_skip_taskbar_hint(GTK_WINDOW(owner), TRUE);
    gtk_window_set_skip_pager_hint(GTK_WINDOW(owner), TRUE);
    gtk_widget_realize(owner);
    // A group of its own: GTK confines a modal dialog's input grab to its
    // window group, and a second dialog must not take the first one's keys.
    GtkWindowGroup* group = gtk_window_group_new();
    gtk_window_group_add_window(group, GTK_WINDOW(owner));
    g_object_unref(group);  // the owner's membership keeps it

    GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
        title.c_str(), GTK_WINDOW(owner), action, nullptr, nullptr);
    // In a folder, not in GTK's "Recent" view, where a typed path is not
    // taken. A folder that does not exist leaves GTK's choice.
    if (!start_folder.empty() && g_file_test(start_folder.c_str(), G_FILE_TEST_IS_DIR)) {
        gtk_file_chooser_set_current_folder(GTK_FILE_CHOOSER(dialog), start_folder.c_str());
    }
    // Modal for its own owner only (see the window group above).
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    request->owner = owner;
    request->dialog = dialog;
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), request.release());
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    raise_dialog_windows(owner);
}

std::optional<std::string> run_dialog(const std::string& title, const std::string& start_folder,
                                      GtkFileChooserAction action) {
    if (!gui::start()) throw std::runtime_error("no display for the folder dialog");
    auto request = std::make_shared<std::unique_ptr<DialogRequest>>(std::make_unique<DialogRequest>());
    std::future<Answer> answer = (*request)->answer.get_future();
    // Should the dialog fail to come up, the request is destroyed on the way
    // out, which breaks the promise: the wait below then throws.
    gui::post([request, title, start_folder, action] {
        show_dialog(std::move(*request), title, start_folder, action);
    });
    // The request thread waits here until the user closes the dialog.
    return answer.get();
}

}  // namespace

std::optional<std::string> choose_folder(const std::string& title, const std::string& start_folder) {
    return run_dialog(title, start_folder, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER);
}

std::optional<std::string> choose_file(const std::string& title, const std::string& start_folder) {
    return run_dialog(title, start_folder, GTK_FILE_CHOOSER_ACTION_OPEN);
}

}  // namespace orvane::platform
