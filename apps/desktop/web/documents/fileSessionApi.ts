// The page's calls of the file-session commands. None of them catches:
// a failure reaches the caller as the host's error value ({code, message})
// or, when the command layer refused the arguments, as a plain text.
import type { OpenSessionEntry } from '../shell/commandMap';
import { invoke, type FileSession, type FileSessionSaveHeaders, type FileSessionSaveResult } from '../shell/ipc';

export type { FileSession, FileSessionSaveResult };

/** One open document as the page keeps it; `id` is always the session id. */
export interface OpenDocument extends FileSession {
  id: string;
}

export function openFileSession(path: string): Promise<FileSession> {
  return invoke('file_session_open', { path });
}

export async function readFileSession(sessionId: string): Promise<Uint8Array> {
  const reply = await invoke('file_session_read', { sessionId });
  return reply instanceof Uint8Array ? reply : new Uint8Array(reply);
}

export function saveFileSession(sessionId: string, baseFingerprint: string, bytes: Uint8Array): Promise<FileSessionSaveResult> {
  const headers: FileSessionSaveHeaders = {
    'x-vrel-session-id': sessionId,
    'x-vrel-base-fingerprint': baseFingerprint,
    'content-type': 'application/octet-stream',
  };
  return invoke('file_session_save', bytes, { headers: { ...headers } });
}

export async function closeFileSession(sessionId: string): Promise<null> {
  await invoke('file_session_close', { sessionId });
  return null;
}

const isText = (value: unknown): value is string => typeof value === 'string' && value !== '';

/** The host's open sessions in the order they were opened, each with its kept unsaved actions; entries not of that shape are left out. */
export async function listFileSessions(): Promise<OpenSessionEntry[]> {
  const reply: unknown = await invoke('file_session_list', {});
  const sessions = reply !== null && typeof reply === 'object' ? (reply as { sessions?: unknown }).sessions : undefined;
  if (!Array.isArray(sessions)) return [];
  return sessions.filter((entry): entry is OpenSessionEntry => {
    const session = entry?.session;
    return (
      session !== null &&
      typeof session === 'object' &&
      isText(session.sessionId) &&
      isText(session.name) &&
      isText(session.path) &&
      isText(session.fingerprint) &&
      Array.isArray(entry.actions) &&
      typeof entry.actionsComplete === 'boolean'
    );
  });
}
