// The page half of the command bridge, as the host installs it: wrapped in a
// function of the per-launch key and run in the top frame.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import type { VrelIpc } from './ipc';

const source = readFileSync(resolve(__dirname, '../../host/lib/page_bridge.js'), 'utf8');

interface Bridge extends VrelIpc {
  __channel(id: number, index: number, message: unknown): void;
  __channelEnd(id: number, nextIndex: number): void;
  __event(name: string, payload: unknown): void;
}

let bridge: Bridge;
let fetchMock: ReturnType<typeof vi.fn>;
let page: { top?: unknown; __VREL_IPC__?: unknown };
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
  page = {};
  page.top = page;
  doc = document.implementation.createHTMLDocument('t');
  fetchMock = vi.fn(async () => reply(200, 'application/json', 'null'));
  // The engine's own Headers reads a record natively; a Map stands in for it
  // here (the test environment's Headers is script that writes into plain
  // objects, which no engine's native one does).
  // Without the host's script message handler every call goes by the scheme.
  const install = new Function('window', 'document', 'fetch', 'Headers', 'key', 'byteReplies', 'handlerName', source);
  install(page, doc, fetchMock, NativeLikeHeaders, 'k3y', ['file_session_read'], 'vrelIpc');
  bridge = page.__VREL_IPC__ as Bridge;
});

afterEach(() => {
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
  vi.useFakeTimers();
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

test('the bridge object cannot be replaced by the page', () => {
  expect(() => {
    'use strict';
    page.__VREL_IPC__ = {};
  }).toThrow();
  expect(Object.isFrozen(bridge)).toBe(true);
});

// ---- the script message way ----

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
  const handler = {
    postMessage(message: string) {
      posted.push(message);
      return answerMock(message).then((text) => {
        if (text !== null && typeof text === 'object' && 'resolvesWith' in text) return text.resolvesWith;
        throw new Error(String(text));
      });
    },
  };
  const top: { top?: unknown; webkit?: unknown; __VREL_IPC__?: unknown } = { webkit: { messageHandlers: { vrelIpc: handler } } };
  top.top = top;
  const install = new Function('window', 'document', 'fetch', 'Headers', 'key', 'byteReplies', 'handlerName', source);
  install(top, document.implementation.createHTMLDocument('m'), fetchMock, NativeLikeHeaders, 'k3y', ['file_session_read'], 'vrelIpc');
  return { bridge: top.__VREL_IPC__ as Bridge, posted, answer: answerMock, handler };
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
