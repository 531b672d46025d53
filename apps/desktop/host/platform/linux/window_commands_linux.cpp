// The window layer's effects, as the bridge router asks for them: minimise,
// maximise, dragging, destroying, the open-file dialog, events into the page
// and the native question for a page that does not answer a close.
#include "platform/linux/glib_ptr.hpp"
#include "platform/linux/shell_linux.hpp"

namespace vrel::platform::linux_backend {

namespace {

enum QuestionAnswer { kWait = 1, kForceClose = 2 };

void on_unresponsive_answer(GtkDialog* dialog, gint response, gpointer) {
  // Destroying the dialog clears the shell's pointer to it.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (!g_shell) return;
  keep_exceptions_in("the answer to the question whether to wait",
                     [&] { g_shell->hooks.router->stop_waiting_answered(response == kForceClose); });
}

// The file chooser makes its location field when a key asks for it (a typed
// "/" or "~", Ctrl+L) and focuses it at once, but GTK realizes it only when
// it next lays the dialog out. Keys that come before that (the rest of a
// quickly typed path, or the releases of the key that opened it) went to the
// unrealized field: GTK refused each with a Gtk-CRITICAL, and the typed
// characters were lost. Realizing the field first lets it take them.
gboolean realize_focus_before_key(GtkWidget* dialog, GdkEventKey*, gpointer) {
  GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(dialog));
  if (focus && !gtk_widget_get_realized(focus)) gtk_widget_realize(focus);
  return FALSE;  // the key goes on as usual
}

}  // namespace

void destroy_window(Shell* shell) {
  if (shell->destroying) return;
  shell->destroying = true;
  gtk_widget_destroy(shell->window);
}

void Shell::minimize() { gtk_window_iconify(GTK_WINDOW(window)); }

void Shell::toggle_maximize() {
  if (gtk_window_is_maximized(GTK_WINDOW(window))) gtk_window_unmaximize(GTK_WINDOW(window));
  else gtk_window_maximize(GTK_WINDOW(window));
}

bool Shell::is_maximized() const { return gtk_window_is_maximized(GTK_WINDOW(window)); }

void Shell::start_dragging() {
  GdkDisplay* display = gtk_widget_get_display(window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  guint32 time = gtk_get_current_event_time();
  gtk_window_begin_move_drag(GTK_WINDOW(window), 1, x, y, time ? time : GDK_CURRENT_TIME);
}

void Shell::destroy() { destroy_window(this); }

void Shell::destroy_after_reply() {
  // Let the reply go out before the window and the process end.
  g_idle_add(+[](gpointer) -> gboolean {
    keep_exceptions_in("destroying the window", [] {
      if (g_shell) destroy_window(g_shell);
    });
    return G_SOURCE_REMOVE;
  }, nullptr);
}

void Shell::show_open_dialog(OpenDialogRequest request, std::function<void(std::optional<std::string>)> chosen) {
  GtkWidget* dialog = gtk_file_chooser_dialog_new(request.title.c_str(), GTK_WINDOW(window),
                                                  GTK_FILE_CHOOSER_ACTION_OPEN, "取消", GTK_RESPONSE_CANCEL, "打开",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  for (const OpenDialogFilter& filter : request.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    if (filter.name) gtk_file_filter_set_name(gtk_filter, filter.name->c_str());
    for (const std::string& pattern : filter.patterns) gtk_file_filter_add_pattern(gtk_filter, pattern.c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);  // takes the floating reference
  }
  using Chosen = std::function<void(std::optional<std::string>)>;
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        keep_exceptions_in("the open dialog's answer", [&] {
          std::optional<std::string> path;
          if (response == GTK_RESPONSE_ACCEPT)
            if (GCharPtr name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d))}) path = std::string(name.get());
          (*static_cast<Chosen*>(data))(std::move(path));
        });
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      new Chosen(std::move(chosen)), +[](gpointer data, GClosure*) { delete static_cast<Chosen*>(data); },
      GConnectFlags(0));
  g_signal_connect(dialog, "key-press-event", G_CALLBACK(realize_focus_before_key), nullptr);
  g_signal_connect(dialog, "key-release-event", G_CALLBACK(realize_focus_before_key), nullptr);
  gtk_widget_show(dialog);
}

void Shell::run_in_page(std::string script, std::function<void(bool value)> on_run) {
  if (!on_run) {
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
    return;
  }
  using OnRun = std::function<void(bool value)>;
  webkit_web_view_evaluate_javascript(
      view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<OnRun> on_run(static_cast<OnRun*>(data));
        GError* error = nullptr;
        GObjectPtr<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
        if (GErrorPtr owned{error}) return;
        const bool truth = value && jsc_value_is_boolean(value.get()) && jsc_value_to_boolean(value.get());
        if (g_shell) keep_exceptions_in("a script's end in the page", [&] { (*on_run)(truth); });
      },
      new OnRun(std::move(on_run)));
}

void Shell::load_page_again() { start_host_load(view, spec.url); }

bool Shell::web_process_responsive() const {
  return webkit_web_view_get_is_web_process_responsive(view) && !press_unanswered;
}

// The page holds the unsaved work and has not answered a close: only the
// user may give it up.
void Shell::ask_whether_to_stop_waiting() {
  if (unresponsive_question) {
    gtk_window_present(GTK_WINDOW(unresponsive_question));
    return;
  }
  log_line("asked whether to wait for the page");
  static constexpr const char* kTitle = "Vrel Office 没有响应";
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(window),
                                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", kTitle);
  gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s",
                                           "页面正忙，暂时没有响应。“等待”会保留所有未保存的更改；“强制关闭”会丢失它们。");
  GtkWidget* wait = gtk_dialog_add_button(GTK_DIALOG(dialog), "等待", kWait);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "强制关闭", kForceClose);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kWait);
  unresponsive_question = dialog;
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     if (g_shell && g_shell->unresponsive_question == w) g_shell->unresponsive_question = nullptr;
                   }),
                   nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(on_unresponsive_answer), nullptr);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(wait);
}

void Shell::dismiss_stop_waiting_question() {
  if (unresponsive_question) gtk_widget_destroy(unresponsive_question);
}

}  // namespace vrel::platform::linux_backend
