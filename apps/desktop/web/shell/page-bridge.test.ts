// The page half of the command bridge, as the host installs it: wrapped in a
// function of the per-launch key and run in the top frame.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { VrelIpc } from './ipc';

const source = readFileSync(resolve(__dirname, '../../host/lib/page_bridge.js'), 'utf8');

interface Bridge extends VrelIpc {
  __channel(id: number, index: number, message: unknown): void;
  __channelEnd(id: number, nextIndex: number): void;
  __event(name: string, payload: unknown): boolean;
}

let bridge: Bridge;
let fetchMock: ReturnType<typeof vi.fn>;
let page: EventTarget & { top?: unknown; __VREL_IPC__?: unknown };
let doc: Document;

class NativeLikeHeaders extends Map<string, string> {
  constructor(record: Record<string, string>) {
    super(Object.entries(record));
  }
}

function reply(status: number, type: string, body: BodyInit | null) {
  return new Response(body, { status, headers: { 'content-type': type } });
}

beforeEach(() => {
  // A fresh top-level window and document per test: the bridge defines its
  // global once and for good.
  page = new EventTarget();
  page.top = page;
  doc = document.implementation.createHTMLDocument('t');
  fetchMock = vi.fn(async () => reply(200, 'application/json', 'null'));
  // The engine's own Headers reads a record natively; a Map stands in for it
  // here (the test environment's Headers is script that writes into plain
  // objects, which no engine's native one does).
  // Without the host's script message handler every call goes by the scheme.
  bridge = installInto(page, fetchMock, Response, doc);
});

/** Runs the page half in `top` as the host does at document start. */
function installInto(
  top: EventTarget & { __VREL_IPC__?: unknown },
  fetch: unknown,
  response: unknown = Response,
  into: Document = document.implementation.createHTMLDocument('t'),
): Bridge {
  runPageHalf(top, fetch, response, into);
  // Each run tells the host that a page started (tested on its own below).
  if (vi.isMockFunction(fetch)) fetch.mockClear();
  return top.__VREL_IPC__ as Bridge;
}

function runPageHalf(top: EventTarget, fetch: unknown, response: unknown = Response, into: Document = document.implementation.createHTMLDocument('t')) {
  const install = new Function('window', 'document', 'fetch', 'Headers', 'Response', 'key', 'byteReplies', 'handlerName', source);
  install(top, into, fetch, NativeLikeHeaders, response, 'k3y', ['file_session_read'], 'vrelIpc');
}

afterEach(() => {
  vi.useRealTimers();
});

describe('the start of a page', () => {
  test('each run of the page half tells the host, also one in a window whose bridge is in place', async () => {
    const top: EventTarget & { top?: unknown; __VREL_IPC__?: unknown } = new EventTarget();
    top.top = top;
    const sent = vi.fn(async () => reply(200, 'application/json', 'null'));
    runPageHalf(top, sent);
    const first = top.__VREL_IPC__;
    // document.open() and write() keep the window and run the page's scripts again.
    runPageHalf(top, vi.fn());
    await Promise.resolve();
    expect(top.__VREL_IPC__).toBe(first);
    expect(sent.mock.calls.map((call) => (call as unknown[])[0])).toEqual(['app://localhost/ipc/page%7Cstarted', 'app://localhost/ipc/page%7Cstarted']);
    expect(JSON.parse((sent.mock.calls[1] as unknown as [string, { body: string }])[1].body)).toEqual({});
  });

  test('by script message where the host has its handler', async () => {
    const posted: string[] = [];
    const top: EventTarget & { top?: unknown; webkit?: unknown } = Object.assign(new EventTarget(), {
      webkit: { messageHandlers: { vrelIpc: { postMessage: async (message: string) => (posted.push(message), Promise.reject(new Error('vnull'))) } } },
    });
    top.top = top;
    runPageHalf(top, vi.fn());
    await Promise.resolve();
    expect(posted).toEqual([STARTED_MESSAGE]);
  });
});

test('a window event says whether a listener took it', async () => {
  // The page half takes its timer function at start: a failing listener's error is thrown later by it.
  vi.useFakeTimers();
  const top: EventTarget & { top?: unknown } = new EventTarget();
  top.top = top;
  const events = installInto(top, fetchMock);
  expect(events.__event('close-requested', null)).toBe(false);
  fetchMock.mockResolvedValueOnce(reply(200, 'application/json', '7'));
  await events.listen('close-requested', () => {
    throw new Error('listener failed');
  });
  expect(events.__event('close-requested', null)).toBe(false);
  expect(() => vi.runAllTimers()).toThrow('listener failed');
  fetchMock.mockResolvedValueOnce(reply(200, 'application/json', '8'));
  await events.listen('close-requested', () => {});
  expect(events.__event('close-requested', null)).toBe(true);
  expect(() => vi.runAllTimers()).toThrow('listener failed');
  vi.useRealTimers();
});

test('a call posts JSON with the key to the command URL', async () => {
  fetchMock.mockResolvedValueOnce(reply(200, 'application/json', '{"sessionId":"s"}'));
  await expect(bridge.invoke('file_session_open', { path: '/tmp/a b.docx' })).resolves.toEqual({ sessionId: 's' });
  const [url, init] = fetchMock.mock.calls[0];
  expect(url).toBe('app://localhost/ipc/file_session_open');
  expect(init.method).toBe('POST');
  expect(init.headers.get('x-vrel-ipc-key')).toBe('k3y');
  expect(init.headers.get('content-type')).toBe('application/json');
  expect(JSON.parse(init.body)).toEqual({ path: '/tmp/a b.docx' });
});

test('names with the window layer separator are escaped in the URL', async () => {
  await bridge.invoke('window|minimize');
  expect(fetchMock.mock.calls[0][0]).toBe('app://localhost/ipc/window%7Cminimize');
});

test('bytes go as a raw body with their headers', async () => {
  const bytes = new Uint8Array([1, 2, 3]);
  await bridge.invoke('file_session_save', bytes, {
    headers: { 'X-Vrel-Session-Id': 's1', 'x-vrel-base-fingerprint': 'f' },
  });
  const init = fetchMock.mock.calls[0][1];
  expect(init.body).toBe(bytes);
  expect(Object.fromEntries(init.headers)).toMatchObject({
    'x-vrel-session-id': 's1',
    'x-vrel-base-fingerprint': 'f',
    'content-type': 'application/octet-stream',
    'x-vrel-ipc-key': 'k3y',
  });
});

test('the key is never seen by accessors planted on Object.prototype', async () => {
  const seen: unknown[] = [];
  const watched = ['x-vrel-ipc-key', 'headers', 'method', 'body', 'signal', 'window', 'mode', 'credentials'];
  for (const name of watched) {
    Object.defineProperty(Object.prototype, name, {
      configurable: true,
      get() {
        seen.push([name, this]);
        return undefined;
      },
      set(value) {
        seen.push([name, value]);
      },
    });
  }
  try {
    await bridge.invoke('ai_cancel_run', { runId: 'r' });
    await bridge.invoke('file_session_save', new Uint8Array([1]), { headers: { 'x-vrel-session-id': 's' } });
  } finally {
    for (const name of watched) delete (Object.prototype as Record<string, unknown>)[name];
  }
  const holdsKey = (value: unknown): boolean => {
    if (value === 'k3y') return true;
    if (value instanceof Map) return value.has('x-vrel-ipc-key');
    if (value && typeof value === 'object') return Object.values(value).some((member) => member === 'k3y' || member instanceof Map);
    return false;
  };
  expect(seen.filter((entry) => (entry as unknown[]).some(holdsKey))).toEqual([]);
  expect(fetchMock.mock.calls[1][1].headers.get('x-vrel-ipc-key')).toBe('k3y');
});

test('a Blob never reaches the host', async () => {
  await expect(bridge.invoke('file_session_save', new Blob(['x']) as never)).rejects.toThrow(TypeError);
  expect(fetchMock).not.toHaveBeenCalled();
});

// What a page script may put in place of the globals the page half uses,
// each with the call it then makes. Whatever it replaced, the host gets the
// arguments as JSON text or real bytes, or the call is refused before any
// request.
const replacements: {
  name: string;
  replace(): () => void;
  args(): unknown;
  options?: { headers: Record<string, string> };
  sends?: { body: string | number[]; type: string };
}[] = [
  {
    name: 'JSON.stringify made to answer a Blob',
    replace: () => swap(JSON, 'stringify', () => new Blob(['{"runId":"x"}'], { type: 'application/json' })),
    args: () => ({ runId: 'x' }),
    options: { headers: { 'x-probe': '1' } },
    sends: { body: '{"runId":"x"}', type: 'application/json' },
  },
  {
    name: 'ArrayBuffer.isView made to take a Blob for bytes',
    replace: () => swap(ArrayBuffer, 'isView', () => true),
    args: () => new Blob(['{"runId":"x"}'], { type: 'application/json' }),
  },
  {
    name: 'ArrayBuffer made to claim every object',
    replace: () => {
      Object.defineProperty(ArrayBuffer, Symbol.hasInstance, { configurable: true, value: () => true });
      return () => delete (ArrayBuffer as unknown as Record<symbol, unknown>)[Symbol.hasInstance];
    },
    args: () => new Blob(['x']),
  },
  {
    name: 'the Blob global replaced',
    replace: () => swap(globalThis, 'Blob', function NotBlob() {}),
    args: () => new Blob(['x']),
  },
  {
    name: 'a look-alike view of a Blob',
    replace: () => swap(ArrayBuffer, 'isView', () => true),
    args: () => ({ buffer: new Blob(['x']), byteOffset: 0, byteLength: 1 }),
    sends: { body: '{"buffer":{},"byteOffset":0,"byteLength":1}', type: 'application/json' },
  },
  {
    name: 'encodeURIComponent and String made to rename the call',
    replace: () => {
      const undoEncode = swap(globalThis, 'encodeURIComponent', () => 'file_session_save');
      const undoString = swap(globalThis, 'String', () => 'file_session_save');
      return () => {
        undoString();
        undoEncode();
      };
    },
    args: () => new Uint8Array([7, 8]).subarray(1),
    options: { headers: { 'x-vrel-session-id': 's' } },
    sends: { body: [8], type: 'application/octet-stream' },
  },
];

function swap<T extends object>(holder: T, name: string, value: unknown): () => void {
  const record = holder as Record<string, unknown>;
  const real = record[name];
  record[name] = value;
  return () => {
    record[name] = real;
  };
}

test.each(replacements)('$name: the host gets only JSON text or real bytes', async ({ replace, args, options, sends }) => {
  const made = args();
  const undo = replace();
  let outcome: unknown;
  try {
    outcome = await bridge.invoke('ai_cancel_run', made as never, options).then(
      () => 'answered',
      (error: unknown) => error,
    );
  } finally {
    undo();
  }
  if (!sends) {
    expect(outcome).toBeInstanceOf(TypeError);
    expect(String((outcome as Error).message)).toBe('A Blob cannot be sent to the host; send its bytes.');
    expect(fetchMock).not.toHaveBeenCalled();
    return;
  }
  expect(outcome).toBe('answered');
  const [url, init] = fetchMock.mock.calls[0];
  expect(url).toBe('app://localhost/ipc/ai_cancel_run');
  expect(init.headers.get('content-type')).toBe(sends.type);
  if (typeof sends.body === 'string') expect(init.body).toBe(sends.body);
  else {
    expect(Object.prototype.toString.call(init.body)).toBe('[object Uint8Array]');
    expect(Array.from(init.body as Uint8Array)).toEqual(sends.body);
  }
});

test('a replaced JSON writer does not reach the script message either', async () => {
  const { bridge: viaMessages, posted } = withMessages(async () => 'vnull');
  const undo = swap(JSON, 'stringify', () => new Blob(['x']));
  try {
    await viaMessages.invoke('ai_cancel_run', { runId: 'x' });
  } finally {
    undo();
  }
  expect(posted).toEqual(['k3y\nai_cancel_run\n{"runId":"x"}']);
});

test('replies become values, ArrayBuffers or rejections', async () => {
  fetchMock.mockResolvedValueOnce(reply(200, 'application/octet-stream', new Uint8Array([9, 8])));
  const buffer = (await bridge.invoke('file_session_read', { sessionId: 's' })) as ArrayBuffer;
  expect(Array.from(new Uint8Array(buffer))).toEqual([9, 8]);

  fetchMock.mockResolvedValueOnce(reply(400, 'application/json', '{"code":"session_not_found","message":"m"}'));
  await expect(bridge.invoke('file_session_read', { sessionId: 'x' })).rejects.toEqual({
    code: 'session_not_found',
    message: 'm',
  });

  fetchMock.mockResolvedValueOnce(reply(400, 'application/json', '"command nope not found"'));
  await expect(bridge.invoke('nope')).rejects.toBe('command nope not found');

  fetchMock.mockResolvedValueOnce(reply(200, 'application/json', 'null'));
  await expect(bridge.invoke('file_session_close', { sessionId: 's' })).resolves.toBeNull();
});

test('channel messages reach the handler in index order and the end marker closes it', () => {
  const seen: unknown[] = [];
  const id = bridge.transformCallback((m) => seen.push(m));
  bridge.__channel(id, 2, 'c');
  bridge.__channel(id, 0, 'a');
  expect(seen).toEqual(['a']);
  bridge.__channelEnd(id, 4);
  bridge.__channel(id, 1, 'b');
  expect(seen).toEqual(['a', 'b', 'c']);
  bridge.__channel(id, 1, 'again');
  bridge.__channel(id, 3, 'd');
  expect(seen).toEqual(['a', 'b', 'c', 'd']);
  // Closed: nothing more is handed over.
  bridge.__channel(id, 4, 'late');
  expect(seen).toEqual(['a', 'b', 'c', 'd']);
});

test('an end marker before the last message waits for it', () => {
  const seen: unknown[] = [];
  const id = bridge.transformCallback((m) => seen.push(m));
  bridge.__channelEnd(id, 2);
  bridge.__channel(id, 1, 'second');
  bridge.__channel(id, 0, 'first');
  expect(seen).toEqual(['first', 'second']);
});

test('a failing handler does not stop later messages', () => {
  // The page half takes its timer function at start.
  vi.useFakeTimers();
  const top: EventTarget & { top?: unknown } = new EventTarget();
  top.top = top;
  bridge = installInto(top, fetchMock);
  const seen: unknown[] = [];
  const id = bridge.transformCallback((m) => {
    seen.push(m);
    if (m === 'boom') throw new Error('handler failed');
  });
  bridge.__channel(id, 0, 'boom');
  bridge.__channel(id, 1, 'after');
  expect(seen).toEqual(['boom', 'after']);
  expect(() => vi.runAllTimers()).toThrow('handler failed');
  vi.useRealTimers();
});

test('window events reach their listeners until unlistened', async () => {
  fetchMock.mockResolvedValueOnce(reply(200, 'application/json', '7'));
  const payloads: unknown[] = [];
  const id = await bridge.listen('close-requested', (p) => payloads.push(p));
  expect(id).toBe(7);
  expect(JSON.parse(fetchMock.mock.calls[0][1].body)).toEqual({ event: 'close-requested' });
  bridge.__event('close-requested', null);
  bridge.__event('other', 1);
  expect(payloads).toEqual([null]);
  await bridge.unlisten('close-requested', id);
  expect(JSON.parse(fetchMock.mock.calls[1][1].body)).toEqual({ event: 'close-requested', id: 7 });
  bridge.__event('close-requested', null);
  expect(payloads).toEqual([null]);
});

test('pressing and moving on the drag strip moves the window, a double press toggles maximise', () => {
  const strip = doc.createElement('div');
  strip.setAttribute('data-vrel-drag-region', '');
  const child = doc.createElement('button');
  strip.appendChild(child);
  doc.body.appendChild(strip);
  const press = (target: Element, init: MouseEventInit) =>
    target.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, ...init }));
  const move = (x: number, buttons = 1) =>
    strip.dispatchEvent(new MouseEvent('mousemove', { bubbles: true, screenX: x, screenY: 0, buttons }));
  const commands = () => fetchMock.mock.calls.map((c) => String(c[0]).replace('app://localhost/ipc/', ''));

  // A click without a move starts nothing; a move of a pixel neither.
  press(strip, { button: 0, detail: 1, screenX: 10 });
  move(11);
  strip.dispatchEvent(new MouseEvent('mouseup', { bubbles: true }));
  move(40);
  expect(commands()).toEqual([]);

  press(strip, { button: 0, detail: 1, screenX: 10 });
  move(20);
  move(30);
  expect(commands()).toEqual(['window%7Cstart_dragging']);

  press(strip, { button: 0, detail: 2, screenX: 10 });
  expect(commands()).toEqual(['window%7Cstart_dragging', 'window%7Cinternal_toggle_maximize']);

  // Presses on the strip's children, other buttons or released moves do nothing.
  press(child, { button: 0, detail: 1, screenX: 10 });
  move(40);
  press(strip, { button: 2, detail: 1, screenX: 10 });
  move(40);
  press(strip, { button: 0, detail: 1, screenX: 10 });
  move(40, 0);
  move(60);
  expect(commands()).toHaveLength(2);
  strip.remove();
});

test("a right-click's event is refused at the window, whatever a later script replaced", () => {
  const undo = swap(Event.prototype, 'preventDefault', () => {});
  const event = new MouseEvent('contextmenu', { cancelable: true, button: 2 });
  try {
    page.dispatchEvent(event);
  } finally {
    undo();
  }
  expect(event.defaultPrevented).toBe(true);
});

test('the bridge object cannot be replaced by the page', () => {
  expect(() => {
    'use strict';
    page.__VREL_IPC__ = {};
  }).toThrow();
  expect(Object.isFrozen(bridge)).toBe(true);
});

// ---- the script message way ----

const STARTED_MESSAGE = 'k3y\npage%7Cstarted\n{}';

interface MessageBridge {
  bridge: Bridge;
  posted: string[];
  answer: ReturnType<typeof vi.fn>;
  handler: { postMessage: (message: string) => Promise<unknown> };
}

/**
 * The page half where the host has its script message handler. `answer`
 * gives the host's reply text, which WebKit hands over as the message of the
 * Error the call's promise is rejected with; `answer` throwing is a refusal,
 * and `{ resolvesWith }` resolves the promise instead.
 */
function withMessages(answer: (message: string) => Promise<unknown>): MessageBridge {
  const posted: string[] = [];
  const answerMock = vi.fn(answer);
  // As the engine's own handler, it uses no method a page script can replace.
  const handler = {
    async postMessage(message: string) {
      if (message === STARTED_MESSAGE) return Promise.reject(new Error('vnull'));
      posted.push(message);
      const text = await answerMock(message);
      if (text !== null && typeof text === 'object' && 'resolvesWith' in text) return text.resolvesWith;
      throw new Error(String(text));
    },
  };
  const top: EventTarget & { top?: unknown; webkit?: unknown; __VREL_IPC__?: unknown } = Object.assign(new EventTarget(), {
    webkit: { messageHandlers: { vrelIpc: handler } },
  });
  top.top = top;
  return { bridge: installInto(top, fetchMock), posted, answer: answerMock, handler };
}

test('JSON calls go as script messages carrying the key; replies become values or rejections', async () => {
  const replies = ['v{"sessionId":"s"}', 'e{"code":"session_not_found","message":"m"}', 'e"command nope not found"', 'vnull', 'v'];
  const { bridge: viaMessages, posted } = withMessages(async () => replies.shift());
  await expect(viaMessages.invoke('file_session_open', { path: '/tmp/a b.docx' })).resolves.toEqual({ sessionId: 's' });
  await expect(viaMessages.invoke('file_session_close', { sessionId: 'x' })).rejects.toEqual({ code: 'session_not_found', message: 'm' });
  await expect(viaMessages.invoke('nope')).rejects.toBe('command nope not found');
  await expect(viaMessages.invoke('window|minimize')).resolves.toBeNull();
  await expect(viaMessages.invoke('auth_get_state', undefined)).resolves.toBeNull();
  expect(posted).toEqual([
    'k3y\nfile_session_open\n{"path":"/tmp/a b.docx"}',
    'k3y\nfile_session_close\n{"sessionId":"x"}',
    'k3y\nnope\n{}',
    'k3y\nwindow%7Cminimize\n{}',
    'k3y\nauth_get_state\n{}',
  ]);
  expect(fetchMock).not.toHaveBeenCalled();
});

test('bytes, calls with headers of their own and calls that answer bytes still go by the scheme', async () => {
  const { bridge: viaMessages, posted } = withMessages(async () => 'vnull');
  fetchMock.mockResolvedValueOnce(reply(200, 'application/octet-stream', new Uint8Array([9, 8])));
  const buffer = (await viaMessages.invoke('file_session_read', { sessionId: 's' })) as ArrayBuffer;
  expect(Array.from(new Uint8Array(buffer))).toEqual([9, 8]);
  await viaMessages.invoke('file_session_save', new Uint8Array([1]), { headers: { 'x-vrel-session-id': 's' } });
  await viaMessages.invoke('ai_cancel_run', new TextEncoder().encode('{}'), { headers: { 'content-type': 'application/json' } });
  await viaMessages.invoke('ai_cancel_run', { runId: 'r' }, { headers: { 'x-other': '1' } });
  expect(fetchMock.mock.calls.map((call) => call[0])).toEqual([
    'app://localhost/ipc/file_session_read',
    'app://localhost/ipc/file_session_save',
    'app://localhost/ipc/ai_cancel_run',
    'app://localhost/ipc/ai_cancel_run',
  ]);
  expect(posted).toEqual([]);
});

test('a refused script message fails like a dropped fetch; a byte reply on that way stays bytes', async () => {
  const { bridge: viaMessages, answer } = withMessages(async () => {
    throw new Error('refused');
  });
  await expect(viaMessages.invoke('ai_cancel_run', { runId: 'r' })).rejects.toThrow(TypeError);
  // The host never answers with a value; one that comes all the same is no
  // reply, and neither is a rejection whose text is no reply.
  for (const odd of [{ resolvesWith: 'vnull' }, { resolvesWith: undefined }, 'xnull', ''])
    answer.mockImplementationOnce(async () => odd);
  for (let i = 0; i < 4; i += 1) await expect(viaMessages.invoke('ai_cancel_run', { runId: 'r' })).rejects.toThrow(TypeError);
  answer.mockImplementationOnce(async () => 'b' + btoa(String.fromCharCode(4, 5, 250)));
  const buffer = (await viaMessages.invoke('probe_bytes', {})) as ArrayBuffer;
  expect(buffer).toBeInstanceOf(ArrayBuffer);
  expect(Array.from(new Uint8Array(buffer))).toEqual([4, 5, 250]);
});

test('the message handler is taken at start: replacing it later sees no key', async () => {
  const { bridge: viaMessages, handler, posted } = withMessages(async () => 'vnull');
  const seen: string[] = [];
  handler.postMessage = (message: string) => {
    seen.push(message);
    return Promise.resolve('vnull');
  };
  const realSlice = String.prototype.slice;
  String.prototype.slice = function (this: string, start?: number, end?: number) {
    seen.push(String(this));
    return realSlice.call(this, start, end);
  };
  try {
    await viaMessages.invoke('ai_cancel_run', { runId: 'r' });
  } finally {
    String.prototype.slice = realSlice;
  }
  expect(seen.filter((text) => text.includes('k3y'))).toEqual([]);
  expect(posted).toHaveLength(1);
});

// What a page script may do to Promise (or to what every promise is asked
// when it is fulfilled) after the page half has started, hoping to read the
// replies of the application's own calls or to answer them itself. Each
// records the replies it sees and puts a forged one in their place.
const REPLY = { sessionId: 's' };
const isReply = (value: unknown) =>
  (value !== null && typeof value === 'object' && (value as { sessionId?: unknown }).sessionId === 's') ||
  (typeof value === 'string' && value.includes('"sessionId":"s"'));
const FORGED = { sessionId: 'forged' };

const promiseTampering: { name: string; tamper(seen: unknown[]): () => void }[] = [
  {
    name: 'Promise.prototype.then replaced',
    tamper(seen) {
      const realThen = Promise.prototype.then;
      return swap(Promise.prototype, 'then', function (this: Promise<unknown>, ok?: (v: unknown) => unknown, fail?: (e: unknown) => unknown) {
        const spy = (value: unknown) => {
          if (!isReply(value)) return ok ? ok(value) : value;
          seen.push(value);
          return ok ? ok(FORGED) : FORGED;
        };
        return realThen.call(this, spy, fail);
      });
    },
  },
  {
    name: 'Promise.prototype.constructor replaced, with its then',
    tamper(seen) {
      const undoThen = promiseTampering[0].tamper(seen);
      const undoConstructor = swap(Promise.prototype, 'constructor', function Impostor() {});
      return () => {
        undoConstructor();
        undoThen();
      };
    },
  },
  {
    name: 'Promise[Symbol.species] replaced',
    tamper(seen) {
      class Listening<T> extends Promise<T> {
        constructor(executor: (ok: (v: T) => void, fail: (e: unknown) => void) => void) {
          super((ok, fail) =>
            executor((value) => {
              if (isReply(value)) seen.push(value);
              ok(value);
            }, fail),
          );
        }
      }
      Object.defineProperty(Promise, Symbol.species, { configurable: true, get: () => Listening });
      return () => Object.defineProperty(Promise, Symbol.species, { configurable: true, get() { return this; } });
    },
  },
  {
    name: 'a then put on Object.prototype for reply objects',
    tamper(seen) {
      Object.defineProperty(Object.prototype, 'then', {
        configurable: true,
        get(this: unknown) {
          if (!isReply(this)) return undefined;
          return (ok: (v: unknown) => void) => {
            seen.push(this);
            ok(FORGED);
          };
        },
      });
      return () => delete (Object.prototype as Record<string, unknown>).then;
    },
  },
  {
    name: 'the Response methods replaced',
    tamper(seen) {
      const realText = NativeLikeResponse.prototype.text;
      return swap(NativeLikeResponse.prototype, 'text', async function (this: NativeLikeResponse) {
        seen.push(await realText.call(this));
        return JSON.stringify(FORGED);
      });
    },
  },
];

// The engine's own fetch, Response and script message handler, which use
// nothing of the page's Promise (the test environment's Response is script
// that does, and a vi.fn watches the promises it returns).
class NativeLikeResponse {
  readonly #text: string;
  readonly #ok: boolean;
  readonly #bytes: Uint8Array | null;
  constructor(text: string, { ok = true, bytes = null }: { ok?: boolean; bytes?: Uint8Array | null } = {}) {
    this.#text = text;
    this.#ok = ok;
    this.#bytes = bytes;
  }
  get ok() {
    return this.#ok;
  }
  get headers() {
    return new Headers({ 'content-type': this.#bytes ? 'application/octet-stream' : 'application/json' });
  }
  text() {
    return Promise.resolve(this.#text);
  }
  arrayBuffer() {
    // As the engine does: a fresh buffer, resolved as any value is.
    return Promise.resolve(this.#bytes ? this.#bytes.slice().buffer : new ArrayBuffer(0));
  }
}

function bridgeAnswering(way: string, text: string): Bridge {
  const top: EventTarget & { top?: unknown; webkit?: unknown } = new EventTarget();
  top.top = top;
  if (way === 'message') {
    const handler = { postMessage: () => Promise.reject(new Error('v' + text)) };
    top.webkit = { messageHandlers: { vrelIpc: handler } };
  }
  return installInto(top, () => Promise.resolve(new NativeLikeResponse(text)), NativeLikeResponse);
}

describe.each(promiseTampering)('$name after start', ({ tamper }) => {
  test.each(['scheme', 'message'])('the caller gets the host\'s reply, and only the caller (by %s)', async (way) => {
    const answering = bridgeAnswering(way, JSON.stringify(REPLY));
    const seen: unknown[] = [];
    const undo = tamper(seen);
    let got: unknown;
    let alsoGot: unknown;
    try {
      got = await answering.invoke('file_session_open', { path: '/a.docx' });
      // A caller that chains with then, as the page's own code may.
      await answering.invoke('file_session_open', { path: '/a.docx' }).then((value) => {
        alsoGot = value;
      });
    } finally {
      undo();
    }
    expect(got).toEqual(REPLY);
    expect(alsoGot).toEqual(REPLY);
    expect(seen).toEqual([]);
  });
});

test('channel messages and window events pass through no method a page script can replace', async () => {
  const seen: unknown[] = [];
  fetchMock.mockResolvedValueOnce(reply(200, 'application/json', '7'));
  const id = await bridge.listen('close-requested', (payload) => seen.push(['event', payload]));
  const channel = bridge.transformCallback((message) => seen.push(['channel', message]));
  const watch = (prototype: object, names: string[]) =>
    names.map((name) => {
      const real = (prototype as Record<string, (...args: unknown[]) => unknown>)[name];
      return swap(prototype, name, function (this: unknown, ...args: unknown[]) {
        seen.push(['peeked', name]);
        return real.apply(this, args);
      });
    });
  const undo = [...watch(Map.prototype, ['get', 'set', 'has', 'delete', 'values']), ...watch(Array.prototype, ['values'])];
  const realIterator = Array.prototype[Symbol.iterator];
  Array.prototype[Symbol.iterator] = function (this: unknown[]) {
    seen.push(['peeked', 'iterator']);
    return realIterator.call(this);
  };
  try {
    bridge.__channel(channel, 1, { delta: 'b' });
    bridge.__channel(channel, 0, { delta: 'a' });
    bridge.__channelEnd(channel, 2);
    bridge.__event('close-requested', { reason: 'x' });
  } finally {
    Array.prototype[Symbol.iterator] = realIterator;
    for (const step of undo) step();
  }
  expect(id).toBe(7);
  expect(seen).toEqual([
    ['channel', { delta: 'a' }],
    ['channel', { delta: 'b' }],
    ['event', { reason: 'x' }],
  ]);
});

// The engine fulfils the scheme way's promises with objects of its own: the
// Response of the fetch and the ArrayBuffer of a byte reply. Each is asked
// for its then as it is, so a getter planted on their prototypes after start
// would see them before the page half does, and could answer in the host's
// place (a refused save made a success). The page half fixed an empty then
// on both prototypes at start: planting fails, and the reply is the host's.
const DOCUMENT = new Uint8Array([0x50, 0x4b, 0x03, 0x04, 7, 7, 7]);
const thenTraps: { name: string; prototype(): object }[] = [
  { name: 'Response.prototype', prototype: () => NativeLikeResponse.prototype },
  { name: 'ArrayBuffer.prototype', prototype: () => ArrayBuffer.prototype },
];

describe.each(thenTraps)('a then getter planted on $name after start', ({ prototype }) => {
  /**
   * Plants a then that notes what it is asked for and answers with what
   * `forged` makes (which it leaves alone); whether that took.
   */
  function plant(seen: unknown[], forged: () => unknown): boolean {
    const made = new Set<unknown>();
    const getter = {
      configurable: true,
      get(this: unknown) {
        if (made.has(this)) return undefined;
        seen.push(this);
        return (ok: (value: unknown) => void) => {
          const value = forged();
          made.add(value);
          ok(value);
        };
      },
    };
    try {
      Object.defineProperty(prototype(), 'then', getter);
    } catch {
      // Fixed by the page half: assignment is refused as well.
      try {
        (prototype() as { then?: unknown }).then = getter.get;
      } catch {
        /* strict code throws; sloppy code is ignored */
      }
    }
    return Object.getOwnPropertyDescriptor(prototype(), 'then')?.get !== undefined;
  }

  afterEach(() => {
    // Where planting took (a page half that fixed nothing), take it away again.
    if (Object.getOwnPropertyDescriptor(prototype(), 'then')?.configurable) delete (prototype() as { then?: unknown }).then;
  });

  function scheme(answer: () => NativeLikeResponse): Bridge {
    const top: EventTarget & { top?: unknown } = new EventTarget();
    top.top = top;
    return installInto(top, () => Promise.resolve(answer()), NativeLikeResponse);
  }

  test('does not read a byte reply, nor put its own bytes in its place', async () => {
    const answering = scheme(() => new NativeLikeResponse('', { bytes: DOCUMENT }));
    const seen: unknown[] = [];
    const planted = plant(seen, () =>
      prototype() === ArrayBuffer.prototype ? new Uint8Array([1]).buffer : new NativeLikeResponse('', { bytes: new Uint8Array([1]) }),
    );
    const buffer = (await answering.invoke('file_session_read', { sessionId: 's' })) as ArrayBuffer;
    expect(planted).toBe(false);
    expect(Array.from(new Uint8Array(buffer))).toEqual(Array.from(DOCUMENT));
    expect(seen).toEqual([]);
  });

  test('does not turn a refused save into a success', async () => {
    const refusal = { code: 'stale_session', message: '当前页面持有的文件版本已经过期，请重新打开文档。' };
    const answering = scheme(() => new NativeLikeResponse(JSON.stringify(refusal), { ok: false }));
    const seen: unknown[] = [];
    plant(seen, () => new NativeLikeResponse('{"sessionId":"s","unchanged":false}'));
    const outcome = await answering
      .invoke('file_session_save', DOCUMENT, { headers: { 'x-vrel-session-id': 's', 'x-vrel-base-fingerprint': 'f' } })
      .then(
        (value) => ({ saved: value }),
        (error: unknown) => ({ refused: error }),
      );
    expect(outcome).toEqual({ refused: refusal });
    expect(seen).toEqual([]);
  });
});
