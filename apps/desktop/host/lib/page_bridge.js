// The page half of the command bridge. The host wraps this file in
// `(function (key, byteReplies, handlerName) { ... })("<per-launch key>",
// [<commands that answer bytes>], "<script message handler>")` and runs it at
// document start in the top frame of the application's origin only. The key
// lives in this closure and nowhere else: content of any other frame or
// origin cannot call the host.
//
// Two ways in, one contract: a call with JSON arguments goes as a script
// message with reply (far cheaper than a fetch); bodies of bytes, calls with
// headers of their own and calls that answer bytes go by the scheme
// (POST app://localhost/ipc/<name>). Both carry the key and reach the same
// rules on the host. Every JSON call takes the one way, so JSON calls reach
// the host in the order they were made.
//
// Nothing a later script of the page can replace may ever see the key: the
// functions it passes through are the ones taken here, before any other
// script runs, and the objects that hold it have no prototype, so that no
// accessor planted on Object.prototype is ever consulted for them.
'use strict';
if (window.top === window && !window.__VREL_IPC__) {
  const sendRequest = fetch;
  const NativeHeaders = Headers;
  const reflectApply = Reflect.apply;
  const createBare = Object.create;
  const parseJson = JSON.parse;
  const sliceText = String.prototype.slice;
  const decodeBase64 = atob;
  const codeAt = String.prototype.charCodeAt;
  const messageHandlers = window.webkit && window.webkit.messageHandlers;
  const messageHandler = messageHandlers && messageHandlers[handlerName];
  const postMessage = messageHandler && messageHandler.postMessage;
  const answersBytes = createBare(null);
  for (const name of byteReplies || []) answersBytes[name] = true;
  const ipcBase = 'app://localhost/ipc/';
  const callbacks = new Map();
  const channels = new Map();
  const listeners = new Map();
  let nextCallbackId = 1;

  const transformCallback = (callback, once = false) => {
    const id = nextCallbackId++;
    callbacks.set(id, { callback, once });
    return id;
  };
  const unregisterCallback = (id) => {
    callbacks.delete(id);
    channels.delete(id);
  };

  const parseReply = (text) => {
    if (text === '') return null;
    try {
      return parseJson(text);
    } catch {
      return text;
    }
  };

  // The host's reply comes as the text its promise is rejected with (the host
  // makes no script value of its own): "v" or "e" and JSON text; "b" and
  // Base64 should a byte reply come this way. Anything else (the host's
  // "refused", a value) fails like a dropped fetch.
  const replyText = async (message) => {
    try {
      await reflectApply(postMessage, messageHandler, [message]);
    } catch (error) {
      const text = error !== null && typeof error === 'object' ? error.message : undefined;
      if (typeof text === 'string' && (text[0] === 'v' || text[0] === 'e' || text[0] === 'b')) return text;
    }
    throw new TypeError('Load failed');
  };

  const byMessage = async (name, body) => {
    const reply = await replyText(key + '\n' + name + '\n' + body);
    if (reply[0] === 'b') {
      const text = reflectApply(decodeBase64, undefined, [reflectApply(sliceText, reply, [1])]);
      const bytes = new Uint8Array(text.length);
      for (let i = 0; i < text.length; ++i) bytes[i] = reflectApply(codeAt, text, [i]);
      return bytes.buffer;
    }
    const value = parseReply(reflectApply(sliceText, reply, [1]));
    if (reply[0] === 'v') return value;
    throw value;
  };

  const invoke = async (command, args = {}, options = {}) => {
    const extraHeaders = (options && options.headers) || {};
    if (postMessage && !(args instanceof ArrayBuffer) && !ArrayBuffer.isView(args) && !(typeof Blob !== 'undefined' && args instanceof Blob)) {
      const name = encodeURIComponent(command);
      if (!answersBytes[command] && Object.keys(extraHeaders).length === 0) {
        const body = JSON.stringify(args === undefined ? {} : args);
        return byMessage(name, body === undefined ? '' : body);
      }
    }
    const headers = createBare(null);
    for (const [name, value] of Object.entries(extraHeaders)) headers[String(name).toLowerCase()] = String(value);
    let body;
    if (args instanceof ArrayBuffer) args = new Uint8Array(args);
    if (ArrayBuffer.isView(args)) {
      body = args;
      if (!headers['content-type'] || headers['content-type'] === 'application/json') headers['content-type'] = 'application/octet-stream';
    } else if (typeof Blob !== 'undefined' && args instanceof Blob) {
      // A Blob request body takes the web view's host down; bytes only.
      throw new TypeError('A Blob cannot be sent to the host; send its bytes.');
    } else {
      body = JSON.stringify(args === undefined ? {} : args);
      headers['content-type'] = 'application/json';
    }
    headers['x-vrel-ipc-key'] = key;
    const init = createBare(null);
    init.method = 'POST';
    init.headers = new NativeHeaders(headers);
    init.body = body;
    const response = await reflectApply(sendRequest, window, [ipcBase + encodeURIComponent(command), init]);
    const type = response.headers.get('content-type') || '';
    if (response.ok && type.startsWith('application/octet-stream')) return response.arrayBuffer();
    const value = parseReply(await response.text());
    if (response.ok) return value;
    throw value;
  };

  const deliver = (id, message) => {
    const entry = callbacks.get(id);
    if (!entry) return;
    if (entry.once) callbacks.delete(id);
    try {
      entry.callback(message);
    } catch (error) {
      setTimeout(() => {
        throw error;
      });
    }
  };

  const channelState = (id) => {
    let state = channels.get(id);
    if (!state) {
      state = { next: 0, held: new Map(), end: -1 };
      channels.set(id, state);
    }
    return state;
  };

  const closeIfDone = (id, state) => {
    if (state.end >= 0 && state.next >= state.end) {
      channels.delete(id);
      callbacks.delete(id);
    }
  };

  // Channel messages are handed over strictly by index; early ones wait.
  const onChannel = (id, index, message) => {
    if (!callbacks.has(id)) return;
    const state = channelState(id);
    if (index < state.next) return;
    state.held.set(index, message);
    while (state.held.has(state.next)) {
      const next = state.held.get(state.next);
      state.held.delete(state.next);
      state.next += 1;
      deliver(id, next);
    }
    closeIfDone(id, state);
  };

  const onChannelEnd = (id, nextIndex) => {
    if (!callbacks.has(id)) return;
    const state = channelState(id);
    state.end = nextIndex;
    closeIfDone(id, state);
  };

  const onEvent = (name, payload) => {
    const handlers = listeners.get(name);
    if (!handlers) return;
    for (const handler of [...handlers.values()]) {
      try {
        handler(payload);
      } catch (error) {
        setTimeout(() => {
          throw error;
        });
      }
    }
  };

  const listen = async (event, handler) => {
    const id = await invoke('event|listen', { event });
    if (!listeners.has(event)) listeners.set(event, new Map());
    listeners.get(event).set(id, handler);
    return id;
  };

  const unlisten = async (event, id) => {
    const handlers = listeners.get(event);
    if (handlers) handlers.delete(id);
    await invoke('event|unlisten', { event, id });
  };

  // The title bar's drag strip: a primary press on an element marked with
  // data-vrel-drag-region (not on its children) followed by a move of a few
  // pixels moves the window; a double press maximises or restores it. The
  // move starts only once the pointer moves, so that the window manager does
  // not take the pointer away from the second press of a double press.
  let pressed = null;
  const onPointerDown = (event) => {
    pressed = null;
    const target = event.target;
    if (event.button !== 0 || !(target instanceof Element) || !target.hasAttribute('data-vrel-drag-region')) return;
    event.preventDefault();
    if (event.detail === 2) invoke('window|internal_toggle_maximize').catch(() => {});
    else pressed = { x: event.screenX, y: event.screenY };
  };
  const onPointerMove = (event) => {
    if (!pressed) return;
    if ((event.buttons & 1) === 0) {
      pressed = null;
      return;
    }
    if (Math.abs(event.screenX - pressed.x) + Math.abs(event.screenY - pressed.y) < 3) return;
    pressed = null;
    invoke('window|start_dragging').catch(() => {});
  };
  document.addEventListener('mousedown', onPointerDown, true);
  document.addEventListener('mousemove', onPointerMove, true);
  document.addEventListener('mouseup', () => (pressed = null), true);

  Object.defineProperty(window, '__VREL_IPC__', {
    value: Object.freeze({
      invoke,
      transformCallback,
      unregisterCallback,
      listen,
      unlisten,
      __channel: onChannel,
      __channelEnd: onChannelEnd,
      __event: onEvent,
    }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
}
