// The page's one way to the host. The host installs `window.__VREL_IPC__` at
// document start (top frame of the app origin only); this module wraps it.
//
// Commands: `invoke(command, args, options)`, typed by the command map beside
// this file (./commandMap); args is a record of named arguments or the raw
// bytes of a call (Uint8Array, ArrayBuffer, Blob; a Blob is turned into bytes
// here: WebKitGTK crashes on a Blob request body).
// A reply is the parsed JSON value, an ArrayBuffer for byte replies, or a
// rejection with the host's error value (a JSON value: a record with
// `message`, or a text).
//
// Window layer: `appWindow` and `openFileDialog` call the window shell's own
// commands ("window|minimize", "dialog|open", ...), which never reach the
// application's command dispatcher.

import type { AnyCommand, CommandArgs, CommandReply, NoArgs } from './commandMap';

// Callers take the command map's types from here, with `invoke`.
export type * from './commandMap';

export type InvokeArgs = Record<string, unknown> | ArrayBufferView | ArrayBuffer | Blob;

export interface InvokeOptions {
  headers?: Record<string, string>;
}

export interface VrelIpc {
  invoke(command: string, args?: Record<string, unknown> | Uint8Array, options?: InvokeOptions): Promise<unknown>;
  /** Registers a callback; the number is the channel's callback id. */
  transformCallback(callback: (message: unknown) => void, once?: boolean): number;
  unregisterCallback(id: number): void;
  /** Registers a listener of a window event; returns an id for `unlisten`. */
  listen(event: string, handler: (payload: unknown) => void): Promise<number>;
  unlisten(event: string, id: number): Promise<void>;
}

declare global {
  interface Window {
    __VREL_IPC__?: VrelIpc;
  }
}

/** Whether the page runs inside the application window (the bridge is there). */
export function hasHost(): boolean {
  return typeof window !== 'undefined' && window.__VREL_IPC__ !== undefined;
}

/**
 * Mark the title bar's drag strip with this attribute: a primary press on the
 * element itself moves the window, a double press maximises or restores it.
 */
export const DRAG_REGION_ATTRIBUTE = 'data-vrel-drag-region';

function ipc(): VrelIpc {
  const bridge = window.__VREL_IPC__;
  if (!bridge) throw new Error('宿主通道不可用。');
  return bridge;
}

/** A Blob's bytes; every Blob bound for the host goes through this. */
export function blobBytes(blob: Blob): Promise<Uint8Array> {
  if (typeof blob.arrayBuffer === 'function') return blob.arrayBuffer().then((buffer) => new Uint8Array(buffer));
  return new Promise((resolve, reject) => {
    const reader = new FileReader();
    reader.onload = () => resolve(new Uint8Array(reader.result as ArrayBuffer));
    reader.onerror = () => reject(reader.error);
    reader.readAsArrayBuffer(blob);
  });
}

/** A command without arguments may leave them out. */
type InvokeRest<C extends AnyCommand> = CommandArgs<C> extends NoArgs
  ? [args?: CommandArgs<C>, options?: InvokeOptions]
  : [args: CommandArgs<C>, options?: InvokeOptions];

// Taken when the application's code starts, as the page half of the bridge
// takes its own: a reply reaches the caller through these whatever a later
// script puts in place of Promise's methods, constructor or species
// (awaiting a promise asks it for its constructor and then, and its then
// asks the constructor for the species of the promise it makes).
const promiseThen = Promise.prototype.then;
const promiseCatch = Promise.prototype.catch;
const promiseFinally = Promise.prototype.finally;
const defineProperty = Object.defineProperty;
const sealedConstructor: object = Object.create(null);
defineProperty(sealedConstructor, Symbol.species, { value: Promise });

function sealed<T>(promise: Promise<T>): Promise<T> {
  defineProperty(promise, 'constructor', { value: sealedConstructor });
  defineProperty(promise, 'then', { value: promiseThen });
  defineProperty(promise, 'catch', { value: promiseCatch });
  defineProperty(promise, 'finally', { value: promiseFinally });
  return promise;
}

export function invoke<C extends AnyCommand>(command: C, ...rest: InvokeRest<C>): Promise<CommandReply<C>> {
  const [args, options] = rest;
  return sealed(send(command, (args ?? {}) as InvokeArgs, options ?? {}) as Promise<CommandReply<C>>);
}

async function send(command: string, args: InvokeArgs, options: InvokeOptions): Promise<unknown> {
  let body: Record<string, unknown> | Uint8Array;
  // Bytes only: a Blob or File body would take the host down.
  if (typeof Blob !== 'undefined' && args instanceof Blob) body = await blobBytes(args);
  else if (args instanceof ArrayBuffer) body = new Uint8Array(args);
  else if (ArrayBuffer.isView(args)) body = new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
  else body = args as Record<string, unknown>;
  return await ipc().invoke(command, body, options);
}

const CHANNEL_PREFIX = '__CHANNEL__:';

/** A per-call ordered stream of events from the host (argument `onEvent`). */
export class Channel<T> {
  readonly id: number;
  onmessage: (message: T) => void = () => {};

  constructor(onmessage?: (message: T) => void) {
    if (onmessage) this.onmessage = onmessage;
    // The page half of the bridge orders messages by index and closes the
    // channel at the end marker; handlers see each message once, in order.
    this.id = ipc().transformCallback((message) => this.onmessage(message as T));
  }

  toJSON(): string {
    return `${CHANNEL_PREFIX}${this.id}`;
  }
}

export interface CloseRequestedEvent {
  preventDefault(): void;
}

export const appWindow = {
  minimize: () => invoke('window|minimize'),
  toggleMaximize: () => invoke('window|toggle_maximize'),
  /** Asks to close: raises the close request that the close guard answers. */
  close: () => invoke('window|close'),
  /** Ends the window and with it the application. */
  destroy: () => invoke('window|destroy'),
  startDragging: () => invoke('window|start_dragging'),
  /**
   * Listens for the window's close request (the title bar's close button or
   * the system's). While a listener is registered the host closes nothing by
   * itself; the page decides and calls `destroy`.
   */
  async onCloseRequested(handler: () => void): Promise<() => void> {
    const id = await ipc().listen('close-requested', () => handler());
    return () => void ipc().unlisten('close-requested', id);
  },
};

export interface OpenDialogOptions {
  title: string;
  filters: { name: string; extensions: string[] }[];
}

/** The system's open-file dialog; the chosen absolute path, or null when cancelled. */
export function openFileDialog(options: OpenDialogOptions): Promise<string | null> {
  return invoke('dialog|open', { ...options, multiple: false, directory: false });
}
