// The window layer's own commands: minimise, maximise, close request and
// destroy, dragging, close-request listeners and the open-file dialog.
#include "platform/linux/shell_linux.hpp"

namespace vrel::platform::linux_backend {

using nlohmann::json;

namespace {

void on_event_delivered(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    g_error_free(error);
    return;
  }
  if (!g_shell) return;
  g_shell->close_unanswered_since = 0;
  // The page took the close request and decides now (its own dialog, when
  // anything is unsaved): the question whether to stop waiting is moot.
  if (g_shell->unresponsive_question) gtk_widget_destroy(g_shell->unresponsive_question);
}

void emit_event(Shell* shell, std::string_view name, const std::string& payload_json, bool track_answer) {
  std::string script = "window.__VREL_IPC__ && window.__VREL_IPC__.__event(" + json(std::string(name)).dump() + ", " +
                       payload_json + ");";
  if (track_answer && shell->close_unanswered_since == 0) shell->close_unanswered_since = g_get_monotonic_time();
  webkit_web_view_evaluate_javascript(shell->view, script.data(), static_cast<gssize>(script.size()), nullptr,
                                      nullptr, nullptr, track_answer ? on_event_delivered : nullptr, nullptr);
}

void start_dragging(Shell* shell) {
  GdkDisplay* display = gtk_widget_get_display(shell->window);
  GdkSeat* seat = gdk_display_get_default_seat(display);
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  gint x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  guint32 time = gtk_get_current_event_time();
  gtk_window_begin_move_drag(GTK_WINDOW(shell->window), 1, x, y, time ? time : GDK_CURRENT_TIME);
}

// "*.docx" also matches "*.DOCX": GTK 3 compares patterns case-sensitively.
std::string case_blind_pattern(const std::string& extension) {
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '?';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

void show_open_dialog(Shell* shell, const json& args, ReplyFn reply) {
  std::string title = args.contains("title") && args["title"].is_string() ? args["title"].get<std::string>() : "";
  GtkWidget* dialog = gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(shell->window),
                                                  GTK_FILE_CHOOSER_ACTION_OPEN, "取消", GTK_RESPONSE_CANCEL, "打开",
                                                  GTK_RESPONSE_ACCEPT, nullptr);
  gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), FALSE);
  if (args.contains("filters") && args["filters"].is_array()) {
    for (const json& filter : args["filters"]) {
      if (!filter.is_object() || !filter.contains("extensions") || !filter["extensions"].is_array()) continue;
      GtkFileFilter* gtk_filter = gtk_file_filter_new();
      if (filter.contains("name") && filter["name"].is_string())
        gtk_file_filter_set_name(gtk_filter, filter["name"].get<std::string>().c_str());
      for (const json& extension : filter["extensions"])
        if (extension.is_string()) gtk_file_filter_add_pattern(gtk_filter, case_blind_pattern(extension).c_str());
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
    }
  }
  auto* held = new ReplyFn(std::move(reply));
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer data) {
        auto* reply = static_cast<ReplyFn*>(data);
        std::string answer = "null";
        if (response == GTK_RESPONSE_ACCEPT) {
          gchar* path = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(d));
          if (path) answer = json(std::string(path)).dump();
          g_free(path);
        }
        (*reply)(CommandReply::value(answer));
        gtk_widget_destroy(GTK_WIDGET(d));
      }),
      held, +[](gpointer data, GClosure*) { delete static_cast<ReplyFn*>(data); }, GConnectFlags(0));
  gtk_widget_show(dialog);
}

enum QuestionAnswer { kWait = 1, kForceClose = 2 };

void on_unresponsive_answer(GtkDialog* dialog, gint response, gpointer) {
  // Destroying the dialog clears the shell's pointer to it.
  gtk_widget_destroy(GTK_WIDGET(dialog));
  if (!g_shell) return;
  if (response == kForceClose) {
    log_line("closed without the page's answer at the user's request");
    destroy_window(g_shell);
    return;
  }
  // Waiting: the close request stays with the page; ask again only after
  // another full wait.
  if (g_shell->close_unanswered_since != 0) g_shell->close_unanswered_since = g_get_monotonic_time();
}

// The page holds the unsaved work and has not answered a close: only the
// user may give it up.
void ask_whether_to_stop_waiting(Shell* shell) {
  if (shell->unresponsive_question) {
    gtk_window_present(GTK_WINDOW(shell->unresponsive_question));
    return;
  }
  static constexpr const char* kTitle = "Vrel Office 没有响应";
  GtkWidget* dialog = gtk_message_dialog_new(GTK_WINDOW(shell->window),
                                             GtkDialogFlags(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                             GTK_MESSAGE_QUESTION, GTK_BUTTONS_NONE, "%s", kTitle);
  gtk_window_set_title(GTK_WINDOW(dialog), kTitle);
  GtkWidget* wait = gtk_dialog_add_button(GTK_DIALOG(dialog), "等待", kWait);
  gtk_dialog_add_button(GTK_DIALOG(dialog), "强制关闭", kForceClose);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), kWait);
  shell->unresponsive_question = dialog;
  g_signal_connect(dialog, "destroy", G_CALLBACK(+[](GtkWidget* w, gpointer) {
                     if (g_shell && g_shell->unresponsive_question == w) g_shell->unresponsive_question = nullptr;
                   }),
                   nullptr);
  g_signal_connect(dialog, "response", G_CALLBACK(on_unresponsive_answer), nullptr);
  gtk_widget_show_all(dialog);
  gtk_widget_grab_focus(wait);
}

}  // namespace

void destroy_window(Shell* shell) {
  if (shell->destroying) return;
  shell->destroying = true;
  gtk_widget_destroy(shell->window);
}

// A close request, from the page ("window|close") or the window manager.
// The window goes without the page's word only when there is no page to ask:
// nothing listens for close requests, or its web process has ended. A page
// that is alive but busy (a long load, a stopped process) keeps the window;
// a second close after it has let one go unanswered for a while asks the
// user whether to wait or to close anyway.
void request_close(Shell* shell, bool from_window_manager) {
  auto it = shell->listeners.find(kCloseRequested);
  bool listened = it != shell->listeners.end() && !it->second.empty();
  if (!listened || shell->web_process_gone) {
    destroy_window(shell);
    return;
  }
  if (from_window_manager && shell->close_unanswered_since != 0) {
    const gint64 waited = g_get_monotonic_time() - shell->close_unanswered_since;
    if (waited > kPageAnswerTimeoutUs || !webkit_web_view_get_is_web_process_responsive(shell->view)) {
      ask_whether_to_stop_waiting(shell);
      return;
    }
  }
  emit_event(shell, kCloseRequested, "null", true);
}

// The window layer's commands that this shell carries out. Granted names not
// listed here are refused as unavailable.
void run_window_command(Shell* shell, const std::string& name, const json& args, ReplyFn reply) {
  GtkWindow* window = GTK_WINDOW(shell->window);
  auto done = [&] { reply(CommandReply::value("null")); };
  if (name == "window|minimize") {
    gtk_window_iconify(window);
    done();
  } else if (name == "window|toggle_maximize" || name == "window|internal_toggle_maximize") {
    if (gtk_window_is_maximized(window)) gtk_window_unmaximize(window);
    else gtk_window_maximize(window);
    done();
  } else if (name == "window|is_maximized") {
    reply(CommandReply::value(gtk_window_is_maximized(window) ? "true" : "false"));
  } else if (name == "window|close") {
    done();
    request_close(shell, false);
  } else if (name == "window|destroy") {
    done();
    // Let the reply go out before the window and the process end.
    g_idle_add(+[](gpointer) -> gboolean {
      if (g_shell) destroy_window(g_shell);
      return G_SOURCE_REMOVE;
    }, nullptr);
  } else if (name == "window|start_dragging") {
    start_dragging(shell);
    done();
  } else if (name == "event|listen" || name == "event|unlisten") {
    if (!args.contains("event") || !args["event"].is_string()) {
      reply(CommandReply::error(json_text("command " + name + " missing required key event")));
      return;
    }
    std::string event = args["event"];
    if (name == "event|listen") {
      std::uint64_t id = shell->next_listener++;
      shell->listeners[event].insert(id);
      reply(CommandReply::value(std::to_string(id)));
    } else {
      if (args.contains("id") && args["id"].is_number_unsigned()) shell->listeners[event].erase(args["id"].get<std::uint64_t>());
      done();
    }
  } else if (name == "dialog|open") {
    show_open_dialog(shell, args, std::move(reply));
  } else {
    reply(CommandReply::error(json_text("command " + name + " is not available")));
  }
}

}  // namespace vrel::platform::linux_backend
