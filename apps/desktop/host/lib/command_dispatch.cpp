/*
 * Finds the handler for a command name, runs it and passes its reply back. command_dispatch looks
 * the name up in kCommands, then either runs the handler before returning or moves the call into a
 * task. Handlers read their arguments and states through CommandArgs, and the first failed read
 * becomes the reply. run_command wraps both paths, so an exception also ends as an error reply.
 */
#include "lib/command_dispatch.hpp"

#include <array>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

#include "cloud/ai/ai_commands.hpp"
#include "cloud/auth/auth_manager.hpp"
#include "cloud/commands/ai_cloud_commands.hpp"
#include "file_session/file_session.hpp"
#include "file_session/system_fonts.hpp"
#include "lib/command_args.hpp"
#include "lib/error_values.hpp"
#include "lib/task_runtime.hpp"
#include "lib/unavailable_features.hpp"
#include "updater/app_update_state.hpp"

namespace vrel {

namespace {

using cloud::AuthManager;
using file_session::FileSessionStore;
using updater::AppUpdateState;

// Each command reads its arguments in its own order; the first that cannot
// be read answers the call and the command does not run.
#define VREL_READ(var, expr)                                     \
  auto var = (expr);                                             \
  if (!var) return text_error_reply(var.error().text)

// Gives a file session result its reply form: void becomes JSON null, a byte vector goes out raw,
// and other types pass through their to_json overload. The branches are if constexpr, so a type
// needs to_json only if it reaches the last one.
template <class T>
CommandReply file_session_reply(Result<T, file_session::FileSessionError> result) {
  if (!result) return error_reply(file_session_error_to_json(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return value_reply(nlohmann::ordered_json(nullptr));
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    // Moves the bytes out instead of copying them; a document can be large.
    return CommandReply::raw(std::move(*result));
  } else {
    return value_reply(to_json(*result));
  }
}

CommandReply update_unavailable() { return error_reply(update_error_to_json(update_feature_unavailable())); }
CommandReply account_unavailable() { return error_reply(cloud_error_to_json(account_feature_unavailable())); }

// --- file sessions and fonts ---

CommandReply file_session_open(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  // VREL_READ declares the variable and returns from the handler on failure. It expands to several
  // statements, so it cannot be the body of an if without braces. The variable is still the result
  // wrapper, hence *path; **store also follows the pointer inside it.
  VREL_READ(path, args.value<std::string>("path"));
  // Read after the path, so a call that lacks both is told about the path. Changing the order
  // changes which error the page sees.
  VREL_READ(store, args.state<FileSessionStore>(app.states, "store"));
  return file_session_reply(file_session::file_session_open(**store, *path));
}

CommandReply file_session_read(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(session_id, args.value<std::string>("sessionId"));
  VREL_READ(store, args.state<FileSessionStore>(app.states, "store"));
  return file_session_reply(file_session::file_session_read(**store, *session_id));
}

CommandReply file_session_save(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(store, args.state<FileSessionStore>(app.states, "store"));
  // The whole call: its raw body and headers, read by the save itself.
  return file_session_reply(file_session::file_session_save(**store, call));
}

CommandReply file_session_close(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(session_id, args.value<std::string>("sessionId"));
  VREL_READ(store, args.state<FileSessionStore>(app.states, "store"));
  return file_session_reply(file_session::file_session_close(**store, *session_id));
}

CommandReply file_session_check_conflict(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(session_id, args.value<std::string>("sessionId"));
  VREL_READ(store, args.state<FileSessionStore>(app.states, "store"));
  return file_session_reply(file_session::file_session_check_conflict(**store, *session_id));
}

CommandReply system_fonts_list(AppHandle&, const CommandCall&) {
  // The font list keeps its own once-per-process copy; this only converts it.
  auto list = nlohmann::ordered_json::array();
  for (const auto& face : file_session::system_fonts_list()) list.push_back(to_json(face));
  return value_reply(list);
}

// --- updates ---

CommandReply app_update_get_state(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  // Comes before the fixed answer, so a missing state is reported as such and not as an
  // unavailable feature.
  VREL_READ(state, args.state<AppUpdateState>(app.states, "state"));
  return update_unavailable();
}

CommandReply app_update_check(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(state, args.state<AppUpdateState>(app.states, "state"));
  return update_unavailable();
}

CommandReply app_update_install(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(state, args.state<AppUpdateState>(app.states, "state"));
  // A malformed channel is refused here, ahead of the unavailable answer.
  VREL_READ(on_event, args.channel("onEvent"));
  return update_unavailable();
}

// --- account ---

CommandReply auth_manager_only(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  // Shared by auth_initialize, auth_refresh_account and auth_logout, which take no page value.
  VREL_READ(manager, args.state<AuthManager>(app.states, "manager"));
  return account_unavailable();
}

CommandReply auth_with_request(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(manager, args.state<AuthManager>(app.states, "manager"));
  // Shared by the two logins, the SMS code and the registration. The request has to be readable
  // before the unavailable answer is given.
  VREL_READ(request, args.record("request"));
  return account_unavailable();
}

CommandReply auth_get_state(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(manager, args.state<AuthManager>(app.states, "manager"));
  // Unlike the other account handlers here this one succeeds, with a signed-out snapshot, so the
  // page gets a state and not an error.
  return value_reply(signed_out_auth_snapshot());
}

#undef VREL_READ

// window_thread handlers finish inside command_dispatch and hold up its caller for as long as they
// run; task handlers run on the task runtime.
enum class Runs { window_thread, task };

// One row of the table. run is a plain function pointer, so a handler keeps no state of its own
// and gets what it needs from the AppHandle and the call.
struct Command {
  std::string_view name;
  Runs runs;
  CommandReply (*run)(AppHandle&, const CommandCall&);
};

// The size is written out: a surplus row does not compile, but a size larger than the list would
// add rows with an empty name and a null run. A name shorter than 11 or longer than 30 characters
// also needs the bounds below changed.
constexpr std::array<Command, 22> kCommands{{
    {"file_session_open", Runs::window_thread, file_session_open},
    {"file_session_read", Runs::window_thread, file_session_read},
    {"file_session_save", Runs::window_thread, file_session_save},
    {"file_session_close", Runs::window_thread, file_session_close},
    {"file_session_check_conflict", Runs::window_thread, file_session_check_conflict},
    {"system_fonts_list", Runs::window_thread, system_fonts_list},
    {"app_update_get_state", Runs::window_thread, app_update_get_state},
    {"app_update_check", Runs::task, app_update_check},
    {"app_update_install", Runs::task, app_update_install},
    {"ai_stream_chat", Runs::window_thread, ai::ai_stream_chat},
    {"ai_cancel_run", Runs::window_thread, ai::ai_cancel_run},
    {"ai_get_model_catalog", Runs::task, cloud::ai_get_model_catalog},
    {"ai_list_knowledge_bases", Runs::task, cloud::ai_list_knowledge_bases},
    {"ai_search_knowledge", Runs::task, cloud::ai_search_knowledge},
    {"auth_initialize", Runs::task, auth_manager_only},
    {"auth_get_state", Runs::task, auth_get_state},
    {"auth_login_password", Runs::task, auth_with_request},
    {"auth_send_sms_code", Runs::task, auth_with_request},
    {"auth_login_sms", Runs::task, auth_with_request},
    {"auth_complete_sms_registration", Runs::task, auth_with_request},
    {"auth_refresh_account", Runs::task, auth_manager_only},
    {"auth_logout", Runs::task, auth_manager_only},
}};

// The shortest and longest names: auth_logout and auth_complete_sms_registration.
constexpr std::size_t kShortestName = 11;
// Kept by hand. A longer name added to the table without raising this would not be found.
constexpr std::size_t kLongestName = 30;

// Exact, case-sensitive; no prefix or case variant matches.
const Command* find_command(std::string_view name) {
  // Turns away names of impossible length, the empty one included, without a scan.
  if (name.size() < kShortestName || name.size() > kLongestName) return nullptr;
  for (const auto& command : kCommands)
    if (command.name.size() == name.size() && command.name == name) return &command;
  return nullptr;
}

// The command's reply; a command that throws still answers its call.
CommandReply run_command(const Command& command, AppHandle& app, const CommandCall& call) {
  // Covers the handler alone. The reply callback is called by command_dispatch, outside this try.
  try {
    return command.run(app, call);
  } catch (const std::exception& e) {
    return text_error_reply("command " + std::string(command.name) + " failed: " + e.what());
  } catch (...) {
    return text_error_reply("command " + std::string(command.name) + " failed");
  }
}

}  // namespace

bool command_dispatch(AppHandle& app, CommandCall& call, ReplyFn& reply) {
  // Comes before anything is moved, so after a false the caller can still use call and reply for
  // its own answer.
  const Command* command = find_command(call.name);
  if (!command) return false;

  if (command->runs == Runs::window_thread) {
    reply(run_command(*command, app, call));
    return true;
  }

  // The runtime is created on first need. The window thread does no more for
  // this call: the task reads the arguments, runs and answers.
  if (!app.tasks) app.tasks = TaskRuntime::create();
  struct Pending {
    CommandCall call;
    ReplyFn reply;
  };
  // Shared between the task and this function, because the reply is needed here again if the task
  // cannot start. From this line on call and reply are moved from; use pending.
  auto pending = std::make_shared<Pending>(Pending{std::move(call), std::move(reply)});
  // A bare pointer: the AppHandle must outlive the task. command needs no such care, as it points
  // into the constant table.
  AppHandle* handle = &app;
  bool started = app.tasks->spawn([handle, command, pending] {
    pending->reply(run_command(*command, *handle, pending->call));
  });
  // Relies on a refused spawn not running the closure; otherwise the call would be answered twice.
  if (!started)
    pending->reply(text_error_reply("command " + std::string(command->name) +
                                    " cannot run: the application is shutting down"));
  // True after a refused spawn too: the name was known and the call has had its answer, so the
  // caller must not add another.
  return true;
}

}  // namespace vrel
