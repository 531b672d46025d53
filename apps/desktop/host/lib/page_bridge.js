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
// Nothing a later script of the page can replace may ever see the key or
// choose what reaches the host: every function the page half relies on is
// taken here, before any other script runs, and the objects that hold the
// key have no prototype, so that no accessor planted on Object.prototype is
// ever consulted for them. A call's body reaches the host only as text made
// by the JSON writer taken here, or as a Uint8Array over the bytes of a real
// ArrayBuffer or view (a Blob or any look-alike body would take the web
// view's host down).
//
// Replies go the same guarded way: every promise the page half hands out or
// waits on carries its own then, catch, finally and constructor, taken here,
// and every reply object its own empty then, so that a script that later
// replaces Promise, its prototype's methods, its constructor or its species,
// or puts a then on Object.prototype, never sees a reply nor settles a call.
// The objects the engine itself fulfils the scheme way's promises with (the
// Response of a fetch, the ArrayBuffer of a byte reply) are asked for their
// then before the page half holds them, so the prototypes of both get an
// empty then of their own, fixed for the page's life: a then planted there
// later would read a document's bytes and could answer in the host's place.
// Callbacks, channels and listeners are kept in objects without a prototype
// for the same reason.
//
// The host must learn of every new document of the top frame, also of one
// that replaced the page without a load it could see (document.open and
// write keep the page's global object, and run this file again in it): each
// run tells the host that a page started, and a start that follows no load
// of the host's is a page replaced. A run that finds the bridge in place
// tells it through the bridge of the first run, whose functions were taken
// before any page script ran.
'use strict';
if (window.top === window && window.__VREL_IPC__) {
  window.__VREL_IPC__.__started();
} else if (window.top === window) {
  const sendRequest = fetch;
  const NativeHeaders = Headers;
  const reflectApply = Reflect.apply;
  const createBare = Object.create;
  const ownKeys = Object.keys;
  const parseJson = JSON.parse;
  const writeJson = JSON.stringify;
  const toText = String;
  const lowerCase = String.prototype.toLowerCase;
  const encodeName = encodeURIComponent;
  const NativeTypeError = TypeError;
  const Bytes = Uint8Array;
  const isView = ArrayBuffer.isView;
  const sliceText = String.prototype.slice;
  const decodeBase64 = atob;
  const codeAt = String.prototype.charCodeAt;
  const describe = Object.getOwnPropertyDescriptor;
  const defineProperty = Object.defineProperty;
  const hasOwn = Object.prototype.hasOwnProperty;
  const NativePromise = Promise;
  const promiseThen = Promise.prototype.then;
  const promiseCatch = Promise.prototype.catch;
  const promiseFinally = Promise.prototype.finally;
  const later = setTimeout;
  const getter = (prototype, name) => describe(prototype, name).get;
  const typedArrayPrototype = Object.getPrototypeOf(Uint8Array.prototype);
  const typedArrayTag = getter(typedArrayPrototype, Symbol.toStringTag);
  const typedArrayBuffer = getter(typedArrayPrototype, 'buffer');
  const typedArrayOffset = getter(typedArrayPrototype, 'byteOffset');
  const typedArrayLength = getter(typedArrayPrototype, 'byteLength');
  const dataViewBuffer = getter(DataView.prototype, 'buffer');
  const dataViewOffset = getter(DataView.prototype, 'byteOffset');
  const dataViewLength = getter(DataView.prototype, 'byteLength');
  const arrayBufferLength = getter(ArrayBuffer.prototype, 'byteLength');
  const blobSize = typeof Blob === 'function' ? getter(Blob.prototype, 'size') : undefined;
  const responseOk = getter(Response.prototype, 'ok');
  const responseHeaders = getter(Response.prototype, 'headers');
  const responseText = Response.prototype.text;
  const responseBytes = Response.prototype.arrayBuffer;
  const headersGet = Object.getPrototypeOf(reflectApply(responseHeaders, new Response(''), [])).get;
  for (const prototype of [Response.prototype, ArrayBuffer.prototype]) {
    defineProperty(prototype, 'then', { value: undefined, writable: false, enumerable: false, configurable: false });
  }
  const messageHandlers = window.webkit && window.webkit.messageHandlers;
  const messageHandler = messageHandlers && messageHandlers[handlerName];
  const postMessage = messageHandler && messageHandler.postMessage;
  const answersBytes = createBare(null);
  for (const name of byteReplies || []) answersBytes[name] = true;
  const ipcBase = 'app://localhost/ipc/';
  const callbacks = createBare(null);
  const channels = createBare(null);
  const listeners = createBare(null);
  let nextCallbackId = 1;

  // `promise` answering only through the functions taken above: awaiting it
  // or calling its then, catch or finally consults nothing a page script
  // can replace (its constructor names the engine's own Promise as the
  // species of the promises its then makes).
  const sealedConstructor = createBare(null);
  defineProperty(sealedConstructor, Symbol.species, { value: NativePromise });
  const sealed = (promise) => {
    defineProperty(promise, 'constructor', { value: sealedConstructor });
    defineProperty(promise, 'then', { value: promiseThen });
    defineProperty(promise, 'catch', { value: promiseCatch });
    defineProperty(promise, 'finally', { value: promiseFinally });
    return promise;
  };
  // What a promise is fulfilled with is asked for its then; a reply object
  // answers with its own, empty one (not listed among its keys).
  const guarded = (value) => {
    if (value !== null && (typeof value === 'object' || typeof value === 'function') && !reflectApply(hasOwn, value, ['then'])) {
      defineProperty(value, 'then', { value: undefined });
    }
    return value;
  };
  const later0 = (work) => reflectApply(later, undefined, [work]);

  const transformCallback = (callback, once = false) => {
    const id = nextCallbackId++;
    const entry = createBare(null);
    entry.callback = callback;
    entry.once = once;
    callbacks[id] = entry;
    return id;
  };
  const unregisterCallback = (id) => {
    delete callbacks[id];
    delete channels[id];
  };

  const parseReply = (text) => {
    if (text === '') return null;
    try {
      return parseJson(text);
    } catch {
      return text;
    }
  };

  // Whether `value` is an ArrayBuffer or a Blob (a File too), by the engine's
  // own slots: these getters throw for anything else, whatever its prototype
  // or Symbol.hasInstance says.
  const hasSlot = (read, value) => {
    try {
      reflectApply(read, value, []);
      return true;
    } catch {
      return false;
    }
  };

  // The bytes of a real ArrayBuffer, typed array or DataView as a real
  // Uint8Array (the engine reads such a body from its slots, never through
  // the page's prototypes); null for anything else.
  const bytesOf = (value) => {
    if (hasSlot(arrayBufferLength, value)) return new Bytes(value);
    if (!reflectApply(isView, undefined, [value])) return null;
    const tag = reflectApply(typedArrayTag, value, []);
    if (tag === 'Uint8Array') return value;
    if (tag !== undefined) {
      const buffer = reflectApply(typedArrayBuffer, value, []);
      return new Bytes(buffer, reflectApply(typedArrayOffset, value, []), reflectApply(typedArrayLength, value, []));
    }
    const buffer = reflectApply(dataViewBuffer, value, []);
    return new Bytes(buffer, reflectApply(dataViewOffset, value, []), reflectApply(dataViewLength, value, []));
  };

  // The arguments as JSON text, or '' when they have none.
  const jsonOf = (args) => {
    const text = writeJson(args === undefined ? {} : args);
    return typeof text === 'string' ? text : '';
  };

  // The host's reply comes as the text its promise is rejected with (the host
  // makes no script value of its own): "v" or "e" and JSON text; "b" and
  // Base64 should a byte reply come this way. Anything else (the host's
  // "refused", a value) fails like a dropped fetch.
  const replyText = async (message) => {
    try {
      await sealed(reflectApply(postMessage, messageHandler, [message]));
    } catch (error) {
      const text = error !== null && typeof error === 'object' ? error.message : undefined;
      if (typeof text === 'string' && (text[0] === 'v' || text[0] === 'e' || text[0] === 'b')) return text;
    }
    throw new NativeTypeError('Load failed');
  };

  const byMessage = async (name, body) => {
    const reply = await sealed(replyText(key + '\n' + name + '\n' + body));
    if (reply[0] === 'b') {
      const text = reflectApply(decodeBase64, undefined, [reflectApply(sliceText, reply, [1])]);
      const bytes = new Bytes(text.length);
      for (let i = 0; i < text.length; ++i) bytes[i] = reflectApply(codeAt, text, [i]);
      return guarded(reflectApply(typedArrayBuffer, bytes, []));
    }
    const value = parseReply(reflectApply(sliceText, reply, [1]));
    if (reply[0] === 'v') return guarded(value);
    throw value;
  };

  const call = async (command, args = {}, options = {}) => {
    const commandName = toText(command);
    const name = encodeName(commandName);
    const extraHeaders = (options && options.headers) || {};
    const headerNames = ownKeys(extraHeaders);
    const bytes = bytesOf(args);
    if (!bytes && blobSize && hasSlot(blobSize, args)) {
      // A Blob request body takes the web view's host down; bytes only.
      throw new NativeTypeError('A Blob cannot be sent to the host; send its bytes.');
    }
    if (postMessage && !bytes && !answersBytes[commandName] && headerNames.length === 0) return await sealed(byMessage(name, jsonOf(args)));
    const headers = createBare(null);
    for (let i = 0; i < headerNames.length; ++i) {
      headers[reflectApply(lowerCase, toText(headerNames[i]), [])] = toText(extraHeaders[headerNames[i]]);
    }
    let body;
    if (bytes) {
      body = bytes;
      if (!headers['content-type'] || headers['content-type'] === 'application/json') headers['content-type'] = 'application/octet-stream';
    } else {
      body = jsonOf(args);
      headers['content-type'] = 'application/json';
    }
    headers['x-vrel-ipc-key'] = key;
    const init = createBare(null);
    init.method = 'POST';
    init.headers = new NativeHeaders(headers);
    init.body = body;
    const response = await sealed(reflectApply(sendRequest, window, [ipcBase + name, init]));
    const ok = reflectApply(responseOk, response, []);
    const type = reflectApply(headersGet, reflectApply(responseHeaders, response, []), ['content-type']) || '';
    if (ok && reflectApply(sliceText, type, [0, 24]) === 'application/octet-stream') {
      return guarded(await sealed(reflectApply(responseBytes, response, [])));
    }
    const value = parseReply(await sealed(reflectApply(responseText, response, [])));
    if (ok) return guarded(value);
    throw value;
  };
  const invoke = (command, args, options) => sealed(call(command, args, options));

  const deliver = (id, message) => {
    const entry = callbacks[id];
    if (!entry) return;
    if (entry.once) delete callbacks[id];
    try {
      reflectApply(entry.callback, undefined, [message]);
    } catch (error) {
      later0(() => {
        throw error;
      });
    }
  };

  const channelState = (id) => {
    let state = channels[id];
    if (!state) {
      state = createBare(null);
      state.next = 0;
      state.held = createBare(null);
      state.end = -1;
      channels[id] = state;
    }
    return state;
  };

  const closeIfDone = (id, state) => {
    if (state.end >= 0 && state.next >= state.end) {
      delete channels[id];
      delete callbacks[id];
    }
  };

  // Channel messages are handed over strictly by index; early ones wait.
  const onChannel = (id, index, message) => {
    if (!(id in callbacks)) return;
    const state = channelState(id);
    if (index < state.next) return;
    state.held[index] = message;
    while (state.next in state.held) {
      const next = state.held[state.next];
      delete state.held[state.next];
      state.next += 1;
      deliver(id, next);
    }
    closeIfDone(id, state);
  };

  const onChannelEnd = (id, nextIndex) => {
    if (!(id in callbacks)) return;
    const state = channelState(id);
    state.end = nextIndex;
    closeIfDone(id, state);
  };

  // True when a listener took the event: the host counts a close request
  // as answered only then.
  const onEvent = (name, payload) => {
    const handlers = listeners[name];
    if (!handlers) return false;
    let taken = false;
    // Listener ids count up: their keys come in the order of registration.
    const ids = ownKeys(handlers);
    for (let i = 0; i < ids.length; ++i) {
      const handler = handlers[ids[i]];
      try {
        reflectApply(handler, undefined, [payload]);
        taken = true;
      } catch (error) {
        later0(() => {
          throw error;
        });
      }
    }
    return taken;
  };

  const listenFor = async (event, handler) => {
    const id = await invoke('event|listen', { event });
    if (!(event in listeners)) listeners[event] = createBare(null);
    listeners[event][id] = handler;
    return id;
  };
  const listen = (event, handler) => sealed(listenFor(event, handler));

  const unlistenFrom = async (event, id) => {
    const handlers = listeners[event];
    if (handlers) delete handlers[id];
    await invoke('event|unlisten', { event, id });
  };
  const unlisten = (event, id) => sealed(unlistenFrom(event, id));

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

  // The web engine's own context menu (Back, Forward, Stop, Reload, and in
  // a field its editing items) is never shown: the application draws its own
  // where it offers one. Refused here, at the window (once the event has
  // passed the page's elements and their listeners), the engine never asks
  // for it; the host refuses it too, but a menu refused that late leaves
  // the right button's release undelivered.
  const preventDefault = Event.prototype.preventDefault;
  window.addEventListener('contextmenu', (event) => reflectApply(preventDefault, event, []));

  const started = () => {
    invoke('page|started').catch(() => {});
  };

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
      __started: started,
    }),
    configurable: false,
    enumerable: false,
    writable: false,
  });
  started();
}
