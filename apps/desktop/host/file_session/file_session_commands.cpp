/*
 * Turns bridge calls into session operations and their results into replies. A handler reads its
 * arguments from the call and the shared FileSessionStore from the app's states, runs one
 * operation, and passes the result to file_session_reply, which picks the form of the reply from
 * the result's type. Save differs: its body is the document itself, so save_request_from_call
 * takes the session id and base fingerprint from headers. The table near the end binds the command
 * names to the handlers.
 */
#include "file_session/file_session_commands.hpp"

#include <array>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/command/command_args.hpp"
#include "common/command/command_reply.hpp"
#include "file_session/document_rules.hpp"

namespace vrel::file_session {

namespace {

// The value type settles the form at compile time: void becomes JSON null, bytes a raw reply, and
// a record goes through its to_json overload, so a new record type needs one.
template <class T>
CommandReply file_session_reply(Result<T, FileSessionError> result) {
  if (!result) return error_reply(file_session_error_to_json(std::move(result.error())));
  if constexpr (std::is_void_v<T>) {
    return value_reply(nlohmann::ordered_json(nullptr));
  } else if constexpr (std::is_same_v<T, std::vector<std::uint8_t>>) {
    // Moved, because a document can be 256 MiB and a copy would hold it twice.
    return CommandReply::raw(std::move(*result));
  } else {
    return value_reply(to_json(*result));
  }
}

CommandReply open_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  // The dereferences below have no check of their own: they count on VREL_READ to leave the
  // handler when a value cannot be had.
  VREL_READ(path, args.value<std::string>("path"));
  VREL_READ(store, args.state<FileSessionStore>(app.states, "store"));
  return file_session_reply(file_session_open(**store, *path));
}

CommandReply read_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(session_id, args.value<std::string>("sessionId"));
  VREL_READ(store, args.state<FileSessionStore>(app.states, "store"));
  return file_session_reply(file_session_read(**store, *session_id));
}

CommandReply save_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(store, args.state<FileSessionStore>(app.states, "store"));
  auto request = save_request_from_call(call);
  if (!request) return error_reply(file_session_error_to_json(std::move(request.error())));
  return file_session_reply(file_session_save(**store, *request));
}

CommandReply close_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(session_id, args.value<std::string>("sessionId"));
  VREL_READ(store, args.state<FileSessionStore>(app.states, "store"));
  return file_session_reply(file_session_close(**store, *session_id));
}

CommandReply check_conflict_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(session_id, args.value<std::string>("sessionId"));
  VREL_READ(store, args.state<FileSessionStore>(app.states, "store"));
  return file_session_reply(file_session_check_conflict(**store, *session_id));
}

CommandReply list_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(store, args.state<FileSessionStore>(app.states, "store"));
  return file_session_reply(file_session_list(**store));
}

CommandReply record_action_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(session_id, args.value<std::string>("sessionId"));
  VREL_READ(action_id, args.value<std::string>("actionId"));
  VREL_READ(record, args.value<nlohmann::ordered_json>("record"));
  VREL_READ(store, args.state<FileSessionStore>(app.states, "store"));
  // Null stands for a record the page could not give and is passed on as an empty optional. A
  // string, number or array is neither, and is refused before the store is touched.
  if (!record->is_object() && !record->is_null())
    return file_session_reply(Result<void, FileSessionError>(unexpected(FileSessionError::invalid_action_record())));
  std::optional<std::string> text;
  // With its default handler dump throws on text that is not UTF-8; replace writes U+FFFD instead.
  // The -1 gives compact text, and ordered_json keeps the page's key order.
  if (record->is_object()) text = record->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return file_session_reply(file_session_record_action(**store, *session_id, std::move(*action_id), std::move(text)));
}

CommandReply record_undo_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(session_id, args.value<std::string>("sessionId"));
  VREL_READ(action_id, args.value<std::string>("actionId"));
  VREL_READ(store, args.state<FileSessionStore>(app.states, "store"));
  return file_session_reply(file_session_record_undo(**store, *session_id, *action_id));
}

CommandReply record_restored_command(AppHandle& app, const CommandCall& call) {
  CommandArgs args(call);
  VREL_READ(session_id, args.value<std::string>("sessionId"));
  VREL_READ(action_ids, args.value<std::vector<std::string>>("actionIds"));
  VREL_READ(store, args.state<FileSessionStore>(app.states, "store"));
  return file_session_reply(file_session_record_restored(**store, *session_id, *action_ids));
}

// The size is part of the type: a tenth row needs the 9 raised to compile, while a row removed
// without lowering it would leave an empty Command at the end.
constexpr std::array<Command, 9> kCommands{{
    {"file_session_open", Runs::window_thread, open_command},
    {"file_session_read", Runs::window_thread, read_command, kDefaultLargestBody, true},
    // A body past the document limit is not read: the save answers it with
    // its own error once the headers are checked.
    {"file_session_save", Runs::window_thread, save_command, std::size_t(kMaxDocumentBytes), false, true},
    {"file_session_close", Runs::window_thread, close_command},
    {"file_session_check_conflict", Runs::window_thread, check_conflict_command},
    {"file_session_list", Runs::window_thread, list_command},
    {"file_session_record_action", Runs::window_thread, record_action_command},
    {"file_session_record_undo", Runs::window_thread, record_undo_command},
    {"file_session_record_restored", Runs::window_thread, record_restored_command},
}};

}  // namespace

std::span<const Command> file_session_commands() { return kCommands; }

// The order decides which error a call with several faults gets: headers, then kind of body, then
// size. A JSON body over the limit with both headers present answers raw_body_required. The
// returned request only borrows call.body, so the call must outlive it.
Result<FileSessionSaveRequest, FileSessionError> save_request_from_call(const CommandCall& call) {
  auto session_id = required_header(call, "x-vrel-session-id");
  if (!session_id) return unexpected(session_id.error());
  auto base_fingerprint = required_header(call, "x-vrel-base-fingerprint");
  if (!base_fingerprint) return unexpected(base_fingerprint.error());
  if (call.json_body) return unexpected(FileSessionError::raw_body_required());
  if (call.body_over_limit) return unexpected(FileSessionError::content_too_large());
  return FileSessionSaveRequest{std::move(*session_id), std::move(*base_fingerprint), call.body};
}

}  // namespace vrel::file_session
