// A stand-in for the application host's side of the command bridge, for tests
// that run the page without the real program: the browser tests install it
// with page.addInitScript before the page's own scripts, the jsdom tests call
// it directly. It must stay self-contained (no imports, no outer variables)
// because the browser tests send its source text into the page.
//
// The double answers the window-layer commands and the file-session commands
// the way the host does, records every call, and lets a test queue answers of
// the open-file dialog, make a command fail, or hold a command until released.
// Its command names and replies are checked against the page's command map
// (type imports only: they vanish from the source text).

import type { AnyCommand, CommandReply } from '../../shell/commandMap';

export interface HostDoubleCall {
  command: string;
  args: unknown;
  headers: Record<string, string>;
}

export interface HostDoubleControl {
  calls: HostDoubleCall[];
  /** Answers of the next open-file dialogs: a path, null (cancelled) or {error}. */
  dialogAnswers: unknown[];
  /** The next call of `command` fails with `error` (a host error value or a text). */
  failNext(command: string, error: unknown): void;
  /** The next call of `command` waits until `release(command)`. */
  hold(command: string): void;
  release(command: string): void;
  /** Raises the window's close request as the system would (Alt+F4). */
  requestClose(): void;
  closeListeners(): number;
  destroyed: boolean;
  /** Contents of files by path (Base64); a session opened on such a path reads these bytes. */
  files: Record<string, string>;
  /** The answer of `system_fonts_list`. */
  systemFonts: unknown[];
  /**
   * Standing answers of the account and update commands, by name: a value
   * resolves the call, {error} rejects it. The account starts signed out; the
   * update commands answer as a build without the update host does.
   */
  answers: Record<string, unknown>;
  /** One answer for the next call of `command` only, ahead of the standing one. */
  answerNext(command: string, answer: unknown): void;
  /** Sends `message` on the channel of the latest call of `command` (the install's progress). */
  sendOnChannel(command: string, message: unknown): void;
}

declare global {
  interface Window {
    __hostDouble?: HostDoubleControl;
  }
}

export function installHostDouble(): void {
  const target = window as Window;
  type Listener = (payload: unknown) => void;
  const listeners = new Map<string, Map<number, Listener>>();
  const callbacks = new Map<number, (message: unknown) => void>();
  const failures = new Map<string, unknown[]>();
  const held = new Map<string, { waiting: (() => void)[]; armed: number }>();
  const sessionsByPath = new Map<string, { sessionId: string; path: string; name: string; size: number; fingerprint: string; modifiedUnixMs: number }>();
  const sessionsById = new Map<string, string>();
  // Each session's kept actions as the host keeps them: ids and records, oldest first.
  const keptActions = new Map<string, { actionId: string; record: unknown }[]>();
  let nextId = 1;
  let nextSession = 1;
  let nextFingerprint = 1;

  const fingerprint = () => (nextFingerprint++).toString(16).padStart(64, '0');
  const docxBytes = () => new Uint8Array([0x50, 0x4b, 0x03, 0x04, 0, 0, 0, 0]);
  const fileBytes = (path: string) => {
    const encoded = control.files[path];
    if (encoded === undefined) return docxBytes();
    const text = atob(encoded);
    const bytes = new Uint8Array(text.length);
    for (let i = 0; i < text.length; i += 1) bytes[i] = text.charCodeAt(i);
    return bytes;
  };

  function raise(event: string, payload: unknown) {
    const handlers = listeners.get(event);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) setTimeout(() => handler(payload), 0);
  }

  function hasListeners(event: string) {
    return (listeners.get(event)?.size ?? 0) > 0;
  }

  async function waitIfHeld(command: string) {
    const entry = held.get(command);
    if (!entry || entry.armed === 0) return;
    entry.armed -= 1;
    await new Promise<void>((resume) => entry.waiting.push(resume));
  }

  function sessionFor(args: Record<string, unknown>) {
    const path = sessionsById.get(String(args.sessionId));
    if (!path) throw { code: 'session_not_found', message: '文件会话不存在或已关闭。' };
    return sessionsByPath.get(path)!;
  }

  async function answer(command: string, args: unknown, headers: Record<string, string>): Promise<unknown> {
    const record = (args ?? {}) as Record<string, unknown>;
    switch (command as AnyCommand) {
      case 'window|minimize':
      case 'window|toggle_maximize':
      case 'window|start_dragging':
        return null;
      case 'window|close':
        if (hasListeners('close-requested')) raise('close-requested', null);
        else control.destroyed = true;
        return null;
      case 'window|destroy':
        control.destroyed = true;
        return null;
      case 'dialog|open': {
        const next = control.dialogAnswers.length > 0 ? control.dialogAnswers.shift() : null;
        if (next && typeof next === 'object' && 'error' in next) throw (next as { error: unknown }).error;
        return (next ?? null) as CommandReply<'dialog|open'>;
      }
      case 'file_session_open': {
        const path = String(record.path);
        let session = sessionsByPath.get(path);
        if (!session) {
          const name = path.split(/[\\/]/).pop() || '未命名文档.docx';
          session = {
            sessionId: `00000000-0000-4000-8000-${String(nextSession++).padStart(12, '0')}`,
            path,
            name,
            size: fileBytes(path).length,
            fingerprint: fingerprint(),
            modifiedUnixMs: 1_700_000_000_000,
          };
          sessionsByPath.set(path, session);
          sessionsById.set(session.sessionId, path);
        }
        return { ...session } satisfies CommandReply<'file_session_open'>;
      }
      case 'file_session_read':
        return fileBytes(sessionFor(record).path).buffer satisfies CommandReply<'file_session_read'>;
      case 'system_fonts_list':
        return control.systemFonts.map((face) => ({ ...(face as object) }));
      case 'file_session_save': {
        const session = sessionFor({ sessionId: headers['x-vrel-session-id'] });
        if (headers['x-vrel-base-fingerprint'] !== session.fingerprint) {
          throw { code: 'fingerprint_mismatch', message: '文档已被其他程序修改，请重新打开后再保存。' };
        }
        const bytes = args as Uint8Array;
        keptActions.delete(session.sessionId);
        session.size = bytes.byteLength;
        session.fingerprint = fingerprint();
        session.modifiedUnixMs += 1000;
        return {
          sessionId: session.sessionId,
          path: session.path,
          size: session.size,
          fingerprint: session.fingerprint,
          modifiedUnixMs: session.modifiedUnixMs,
          unchanged: false,
        } satisfies CommandReply<'file_session_save'>;
      }
      case 'file_session_close': {
        const path = sessionsById.get(String(record.sessionId));
        if (!path) throw { code: 'session_not_found', message: '文件会话不存在或已关闭。' };
        sessionsById.delete(String(record.sessionId));
        sessionsByPath.delete(path);
        keptActions.delete(String(record.sessionId));
        return null satisfies CommandReply<'file_session_close'>;
      }
      case 'file_session_list':
        return {
          sessions: [...sessionsByPath.values()].map((session) => ({
            session: { ...session },
            // What was not kept ends the kept beginning, as with the host.
            actions: (() => {
              const kept = keptActions.get(session.sessionId) ?? [];
              const end = kept.findIndex((entry) => entry.record === null);
              return kept.slice(0, end < 0 ? kept.length : end).map((entry) => JSON.parse(JSON.stringify(entry.record)));
            })(),
            actionsComplete: (keptActions.get(session.sessionId) ?? []).every((kept) => kept.record !== null),
          })),
        } satisfies CommandReply<'file_session_list'>;
      case 'file_session_record_action': {
        const kept = keptActions.get(sessionFor(record).sessionId) ?? [];
        kept.push({ actionId: String(record.actionId), record: record.record ?? null });
        keptActions.set(String(record.sessionId), kept);
        return null satisfies CommandReply<'file_session_record_action'>;
      }
      case 'file_session_record_undo': {
        const kept = keptActions.get(sessionFor(record).sessionId) ?? [];
        if (kept.length > 0 && kept[kept.length - 1].actionId === record.actionId) kept.pop();
        else kept.splice(0, kept.length, { actionId: '', record: null });
        keptActions.set(String(record.sessionId), kept);
        return null satisfies CommandReply<'file_session_record_undo'>;
      }
      case 'file_session_record_restored': {
        const ids = (record.actionIds as string[]) ?? [];
        const kept = (keptActions.get(sessionFor(record).sessionId) ?? []).slice(0, ids.length);
        keptActions.set(String(record.sessionId), kept.map((entry, index) => ({ actionId: ids[index], record: entry.record })));
        return null satisfies CommandReply<'file_session_record_restored'>;
      }
      default: {
        const queued = nextAnswers.get(command);
        const scripted = queued && queued.length > 0 ? queued.shift() : control.answers[command];
        if (scripted === undefined) throw `unknown command: ${command}`;
        if (scripted && typeof scripted === 'object' && 'error' in scripted) throw (scripted as { error: unknown }).error;
        // Each caller gets its own copy, as it would from the bridge.
        return JSON.parse(JSON.stringify(scripted));
      }
    }
  }

  const nextAnswers = new Map<string, unknown[]>();
  const signedOut = { status: 'loggedOut', user: null, device: null, membership: null, quota: null, accountSyncError: null };
  // What the host answers on a build without an update channel (no feed URL
  // and key given at configure time).
  const withoutChannel = { currentVersion: '0.1.0', configured: false, pending: null };
  const notConfigured = { error: { code: 'update_not_configured', message: '当前构建尚未配置签名更新通道。', retryable: false } };
  const nothingPending = { error: { code: 'update_not_available', message: '没有可安装的新版本，请重新检查更新。', retryable: true } };

  const control: HostDoubleControl = {
    calls: [],
    dialogAnswers: [],
    destroyed: false,
    files: {},
    systemFonts: [],
    answers: {
      auth_initialize: signedOut,
      auth_logout: signedOut,
      app_update_get_state: withoutChannel,
      app_update_check: notConfigured,
      app_update_install: nothingPending,
      app_update_confirm_install: null,
    },
    answerNext(command, answer) {
      const queue = nextAnswers.get(command) ?? [];
      queue.push(answer);
      nextAnswers.set(command, queue);
    },
    sendOnChannel(command, message) {
      const call = [...control.calls].reverse().find((entry) => entry.command === command);
      const channel = call ? (call.args as Record<string, unknown>).onEvent : undefined;
      const reference = channel === undefined ? '' : String(JSON.parse(JSON.stringify(channel)));
      const callback = callbacks.get(Number(reference.slice(reference.indexOf(':') + 1)));
      if (!callback) throw new Error(`no channel for ${command}`);
      callback(message);
    },
    failNext(command, error) {
      const queue = failures.get(command) ?? [];
      queue.push(error);
      failures.set(command, queue);
    },
    hold(command) {
      const entry = held.get(command) ?? { waiting: [], armed: 0 };
      entry.armed += 1;
      held.set(command, entry);
    },
    release(command) {
      const entry = held.get(command);
      if (!entry) return;
      const waiting = entry.waiting.splice(0);
      for (const resume of waiting) resume();
    },
    requestClose() {
      if (hasListeners('close-requested')) raise('close-requested', null);
      else control.destroyed = true;
    },
    closeListeners() {
      return listeners.get('close-requested')?.size ?? 0;
    },
  };

  target.__hostDouble = control;
  target.__VREL_IPC__ = {
    async invoke(command, args, options) {
      const headers = { ...(options?.headers ?? {}) };
      control.calls.push({ command, args, headers });
      await waitIfHeld(command);
      const failure = failures.get(command)?.shift();
      if (failure !== undefined) throw failure;
      return answer(command, args, headers);
    },
    transformCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback(id) {
      callbacks.delete(id);
    },
    async listen(event, handler) {
      const id = nextId++;
      const handlers = listeners.get(event) ?? new Map<number, Listener>();
      handlers.set(id, handler);
      listeners.set(event, handlers);
      return id;
    },
    async unlisten(event, id) {
      listeners.get(event)?.delete(id);
    },
  };
}
