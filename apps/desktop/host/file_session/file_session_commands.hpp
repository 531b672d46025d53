#pragma once
// The entry points of the file-session commands: each reads its call and
// hands plain values to the session code, which knows nothing of the bridge.
#include <span>

#include "common/bridge_call.hpp"
#include "common/command/command.hpp"
#include "common/result.hpp"
#include "file_session/file_session.hpp"

namespace vrel::file_session {

// The rows of file_session_open, _read, _save, _close and _check_conflict.
std::span<const Command> file_session_commands();

// What a save call carries: the headers x-vrel-session-id and
// x-vrel-base-fingerprint, then a raw body. The bytes stay the call's.
Result<FileSessionSaveRequest, FileSessionError> save_request_from_call(const CommandCall& call);

}  // namespace vrel::file_session
