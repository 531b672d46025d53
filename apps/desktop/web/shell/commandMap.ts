// Every command the page can send to the host: its name, the arguments the
// page sends and the reply it gets. `invoke` in ./ipc takes its types from
// here, and the browser tests' host double answers by the same names, so the
// page, the double and the host's dispatcher table cannot drift apart (a host
// test reads COMMAND_NAMES below and compares it with the table).
//
// Replies are those of a successful call; a failure is a rejection with the
// host's error value. Records the page does not read yet are `unknown` until
// the module that reads them gives them their shape.

/** The application's commands, in the order of the host's dispatcher table. */
export const COMMAND_NAMES = [
  'file_session_open',
  'file_session_read',
  'file_session_save',
  'file_session_close',
  'file_session_check_conflict',
  'file_session_list',
  'file_session_record_action',
  'file_session_record_undo',
  'file_session_record_restored',
  'system_fonts_list',
  'app_update_get_state',
  'app_update_check',
  'app_update_install',
  'app_update_confirm_install',
  'ai_stream_chat',
  'ai_cancel_run',
  'ai_get_model_catalog',
  'ai_list_knowledge_bases',
  'ai_search_knowledge',
  'auth_initialize',
  'auth_get_state',
  'auth_login_password',
  'auth_send_sms_code',
  'auth_login_sms',
  'auth_complete_sms_registration',
  'auth_refresh_account',
  'auth_logout',
] as const;

export type CommandName = (typeof COMMAND_NAMES)[number];

/** What a channel argument is to the host: a callback id written as text. */
export interface ChannelArgument<T> {
  readonly id: number;
  onmessage: (message: T) => void;
  toJSON(): string;
}

/** Raw bytes of a call; Blobs are turned into bytes before they leave the page. */
export type BytesArgs = ArrayBufferView | ArrayBuffer | Blob;

/** No arguments: an empty record (the default). */
export type NoArgs = Record<string, never>;

export interface FileSession {
  sessionId: string;
  path: string;
  name: string;
  size: number;
  fingerprint: string;
  modifiedUnixMs: number;
}

export interface FileSessionSaveResult {
  sessionId: string;
  path: string;
  size: number;
  fingerprint: string;
  modifiedUnixMs: number;
  unchanged: boolean;
}

/** The save's session and base fingerprint travel as headers beside the bytes. */
export interface FileSessionSaveHeaders {
  'x-vrel-session-id': string;
  'x-vrel-base-fingerprint': string;
  'content-type': 'application/octet-stream';
}

/**
 * One open session as a page that comes back after its web process ended
 * finds it: the confirmed actions kept for it since its last save (the
 * page's own records, oldest first) and whether they are all of them.
 */
export interface OpenSessionEntry {
  session: FileSession;
  actions: unknown[];
  actionsComplete: boolean;
}

export interface AiStreamChatResponse {
  runId: string;
}

export interface AiCancelRunResponse {
  runId: string;
  cancelled: boolean;
}

export interface AiKnowledgeSearchRequest {
  query: string;
  knowledgeBaseIds: string[];
  limit: number;
}

export interface PasswordLoginRequest {
  phone: string;
  password: string;
}

export interface SmsCodeSendRequest {
  phone: string;
}

export interface SmsCodeLoginRequest {
  phone: string;
  code: string;
}

export interface SmsRegistrationCompleteRequest {
  phone: string;
  registrationToken: string;
  password: string;
  confirmPassword: string;
}

interface Command<Args, Reply> {
  args: Args;
  reply: Reply;
}

/** The application's commands (answered by the host's dispatcher). */
export interface ApplicationCommands {
  file_session_open: Command<{ path: string }, FileSession>;
  /** The document's bytes as a binary reply. */
  file_session_read: Command<{ sessionId: string }, ArrayBuffer | Uint8Array>;
  file_session_save: Command<BytesArgs, FileSessionSaveResult>;
  file_session_close: Command<{ sessionId: string }, null>;
  file_session_check_conflict: Command<{ sessionId: string }, unknown>;
  /** Every open session in the order it was opened, with its unsaved actions. */
  file_session_list: Command<NoArgs, { sessions: OpenSessionEntry[] }>;
  /** Keeps a confirmed action applied to the session's document until its next save; null: applied, not kept. */
  file_session_record_action: Command<{ sessionId: string; actionId: string; record: object | null }, null>;
  /** The undo of the session's latest applied action. */
  file_session_record_undo: Command<{ sessionId: string; actionId: string }, null>;
  /** After a reload: the session's first kept actions were applied again, under these ids, and no more. */
  file_session_record_restored: Command<{ sessionId: string; actionIds: string[] }, null>;
  /** The page checks every face itself before using it. */
  system_fonts_list: Command<NoArgs, unknown>;
  app_update_get_state: Command<NoArgs, unknown>;
  app_update_check: Command<NoArgs, unknown>;
  /** On success the installer takes over and the call is never answered. */
  // The event records belong to the command's caller; any channel is taken.
  app_update_install: Command<{ onEvent: ChannelArgument<never> }, never>;
  /** The page's word on starting the installer of the running install. */
  app_update_confirm_install: Command<{ proceed: boolean; confirmation: string }, null>;
  ai_stream_chat: Command<{ request: unknown; onEvent: ChannelArgument<never> }, AiStreamChatResponse>;
  ai_cancel_run: Command<{ runId: string }, AiCancelRunResponse>;
  ai_get_model_catalog: Command<NoArgs, unknown>;
  ai_list_knowledge_bases: Command<NoArgs, unknown>;
  ai_search_knowledge: Command<{ request: AiKnowledgeSearchRequest }, unknown>;
  auth_initialize: Command<NoArgs, unknown>;
  auth_get_state: Command<NoArgs, unknown>;
  auth_login_password: Command<{ request: PasswordLoginRequest }, unknown>;
  auth_send_sms_code: Command<{ request: SmsCodeSendRequest }, unknown>;
  auth_login_sms: Command<{ request: SmsCodeLoginRequest }, unknown>;
  auth_complete_sms_registration: Command<{ request: SmsRegistrationCompleteRequest }, unknown>;
  auth_refresh_account: Command<NoArgs, unknown>;
  auth_logout: Command<NoArgs, unknown>;
}

export interface OpenDialogRequest {
  title: string;
  filters: { name: string; extensions: string[] }[];
  multiple: false;
  directory: false;
}

/** The window shell's own commands; they never reach the dispatcher. */
export interface WindowCommands {
  'window|minimize': Command<NoArgs, void>;
  'window|toggle_maximize': Command<NoArgs, void>;
  'window|close': Command<NoArgs, void>;
  'window|destroy': Command<NoArgs, void>;
  'window|start_dragging': Command<NoArgs, void>;
  /** The chosen absolute path, or null when the dialog was cancelled. */
  'dialog|open': Command<OpenDialogRequest, string | null>;
}

export type CommandMap = ApplicationCommands & WindowCommands;
export type AnyCommand = keyof CommandMap;
export type CommandArgs<C extends AnyCommand> = CommandMap[C]['args'];
export type CommandReply<C extends AnyCommand> = CommandMap[C]['reply'];

// The list above and the map's keys are one set: a command added to one and
// not the other does not compile.
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
const namesMatchMap: Same<CommandName, keyof ApplicationCommands> = true;
void namesMatchMap;
