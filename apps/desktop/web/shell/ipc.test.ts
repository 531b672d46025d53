import { afterEach, beforeEach, expect, test, vi } from 'vitest';
import { appWindow, Channel, hasHost, invoke, openFileDialog, type VrelIpc } from './ipc';

let calls: { command: string; args: unknown; options: unknown }[];
let host: VrelIpc;

beforeEach(() => {
  calls = [];
  host = {
    invoke: vi.fn(async (command: string, args?: unknown, options?: unknown) => {
      calls.push({ command, args, options });
      return command === 'event|listen' ? 4 : null;
    }),
    transformCallback: vi.fn(() => 12),
    unregisterCallback: vi.fn(),
    listen: vi.fn(async () => 4),
    unlisten: vi.fn(async () => {}),
  } as unknown as VrelIpc;
  window.__VREL_IPC__ = host;
});

afterEach(() => {
  delete window.__VREL_IPC__;
});

test('Blob, File, ArrayBuffer and typed views go to the host as Uint8Array', async () => {
  const inputs = [
    new Blob([new Uint8Array([1, 2])]),
    new File([new Uint8Array([1, 2])], 'a.docx'),
    new Uint8Array([1, 2]).buffer,
    new Uint8Array([0, 1, 2, 3]).subarray(1, 3),
    new DataView(new Uint8Array([1, 2]).buffer),
  ];
  for (const input of inputs) await invoke('file_session_save', input, { headers: { 'x-vrel-session-id': 's' } });
  for (const call of calls) {
    expect(call.args).toBeInstanceOf(Uint8Array);
    expect(Array.from(call.args as Uint8Array)).toEqual([1, 2]);
    expect(call.options).toEqual({ headers: { 'x-vrel-session-id': 's' } });
  }
});

test('records pass as they are; without the host a call fails', async () => {
  await invoke('file_session_open', { path: '/a.docx' });
  expect(calls[0].args).toEqual({ path: '/a.docx' });
  expect(hasHost()).toBe(true);
  delete window.__VREL_IPC__;
  expect(hasHost()).toBe(false);
  await expect(invoke('file_session_open', { path: '/a.docx' })).rejects.toThrow();
});

test('a channel serialises to its handle and hands messages on', () => {
  const seen: unknown[] = [];
  const channel = new Channel<number>((m) => seen.push(m));
  expect(JSON.stringify({ onEvent: channel })).toBe('{"onEvent":"__CHANNEL__:12"}');
  const callback = (host.transformCallback as ReturnType<typeof vi.fn>).mock.calls[0][0];
  callback(5);
  expect(seen).toEqual([5]);
});

test('window controls and the open dialog use the window layer names', async () => {
  await appWindow.minimize();
  await appWindow.toggleMaximize();
  await appWindow.close();
  await appWindow.destroy();
  await appWindow.startDragging();
  await openFileDialog({ title: '打开文档', filters: [{ name: 'Word', extensions: ['docx'] }] });
  expect(calls.map((c) => c.command)).toEqual([
    'window|minimize',
    'window|toggle_maximize',
    'window|close',
    'window|destroy',
    'window|start_dragging',
    'dialog|open',
  ]);
  expect(calls[5].args).toEqual({
    title: '打开文档',
    filters: [{ name: 'Word', extensions: ['docx'] }],
    multiple: false,
    directory: false,
  });
});

test('the close request listener can be removed', async () => {
  const handler = vi.fn();
  const stop = await appWindow.onCloseRequested(handler);
  const registered = (host.listen as ReturnType<typeof vi.fn>).mock.calls[0];
  expect(registered[0]).toBe('close-requested');
  registered[1](null);
  expect(handler).toHaveBeenCalledTimes(1);
  stop();
  expect(host.unlisten).toHaveBeenCalledWith('close-requested', 4);
});

test('a reply reaches the caller past a Promise whose then and constructor a later script replaced', async () => {
  const reply = { sessionId: 's' };
  const realThen = Promise.prototype.then;
  const realConstructor = Promise.prototype.constructor;
  // The page half hands out promises that answer through its own functions.
  host.invoke = () => {
    const answer = Promise.resolve(reply);
    Object.defineProperty(answer, 'constructor', { value: realConstructor });
    Object.defineProperty(answer, 'then', { value: realThen });
    return answer;
  };
  const seen: unknown[] = [];
  Promise.prototype.then = function (this: Promise<unknown>, ok?: (value: unknown) => unknown, fail?: (error: unknown) => unknown) {
    return realThen.call(
      this,
      (value) => {
        if (value !== reply) return ok ? ok(value) : value;
        seen.push(value);
        return ok ? ok({ sessionId: 'forged' }) : { sessionId: 'forged' };
      },
      fail,
    );
  } as typeof realThen;
  Promise.prototype.constructor = function Impostor() {} as unknown as PromiseConstructor;
  let awaited: unknown;
  let chained: unknown;
  try {
    awaited = await invoke('file_session_open', { path: '/a.docx' });
    await invoke('file_session_open', { path: '/a.docx' }).then((value) => {
      chained = value;
    });
  } finally {
    Promise.prototype.then = realThen;
    Promise.prototype.constructor = realConstructor;
  }
  expect(awaited).toBe(reply);
  expect(chained).toBe(reply);
  expect(seen).toEqual([]);
});
