// Test-only page: the engine host controller over a stand-in host bridge that
// serves a fixture document as the file session and records the save call.
import { SuperDocController } from '../../../documents/SuperDocController';
import type { SuperDocControllerState } from '../../../documents/SuperDocController.types';

interface SaveRecord {
  headers: Record<string, string>;
  head: string;
  length: number;
  isBytes: boolean;
  base64: string;
}

interface EngineTestApi {
  marks: Record<string, number>;
  /** When the controller last handed a right-click's targets over (page time), and the first target's kind. */
  contextRequests: { at: number; kind: string }[];
  state: SuperDocControllerState | null;
  saves: SaveRecord[];
  /** What the stand-in host answers for the installed font faces. */
  systemFonts: unknown[];
  /** The engine's callbacks in the order they were called (page time), when the open asked for them (`recordEvents`). */
  events: { name: string; at: number }[];
  /**
   * `overrides` replace engine options the controller would pass (a test of an option's other value);
   * with `recordEvents` every callback option is also noted in `events` when it is called.
   */
  open(url: string, name: string, overrides?: Record<string, unknown>, options?: { recordEvents?: boolean }): Promise<void>;
  save(): Promise<unknown>;
  pages(): number;
  /** Makes the engine's next serialisation fail, as a broken document would. */
  breakNextExport(): Promise<void>;
  /** An export of the engine's converter chunk, by its name there: the very function the engine calls. */
  converterExport(name: string): Promise<unknown>;
  /** From now on, every 10 ms: the time a timer got its turn, and the page count whenever it changes to one above 0. */
  watchTurns(into: { turns: number[]; counts: number[] }): void;
  /** Set by a test: run right after the controller has taken the engine's ready report, before any layout. */
  atReady?: () => void;
}

declare global {
  interface Window {
    engineTest: EngineTestApi;
  }
}

let documentUrl = '';
const api: EngineTestApi = {
  marks: {},
  contextRequests: [],
  events: [],
  state: null,
  saves: [],
  systemFonts: [],
  async open(url, name, overrides, options) {
    documentUrl = url;
    const controller = new SuperDocController(
      document.getElementById('mount')!,
      { id: 'd1', sessionId: '00000000-0000-4000-8000-000000000001', path: `/docs/${name}`, name, size: 0, fingerprint: 'f'.repeat(64), modifiedUnixMs: 0 },
      {
        onState: (state) => {
          api.state = state;
          const now = performance.now();
          if (state.status === 'ready' && api.marks.ready === undefined) api.marks.ready = now;
          if (state.totalPages > 0 && api.marks.firstPage === undefined) api.marks.firstPage = now;
          if (state.status === 'error') api.marks.error = now;
        },
        onContextRequest: (request) => {
          api.contextRequests.push({ at: performance.now(), kind: request.target.kind });
          return true;
        },
      },
    );
    const own = controller as unknown as { onReady(): void };
    const ready = own.onReady.bind(controller);
    own.onReady = () => {
      ready();
      api.atReady?.();
    };
    if (overrides || options?.recordEvents) {
      const own = controller as unknown as { engineOptions(...args: unknown[]): Record<string, unknown> };
      const base = own.engineOptions.bind(controller);
      own.engineOptions = (...args) => {
        const engineOptions: Record<string, unknown> = { ...base(...args), ...overrides };
        if (options?.recordEvents) {
          for (const [key, value] of Object.entries(engineOptions)) {
            if (!/^on[A-Z]/.test(key) || typeof value !== 'function') continue;
            engineOptions[key] = (...callArgs: unknown[]) => {
              api.events.push({ name: key, at: performance.now() });
              return (value as (...a: unknown[]) => unknown)(...callArgs);
            };
          }
        }
        return engineOptions;
      };
    }
    (window as unknown as { controller: SuperDocController }).controller = controller;
    await controller.open();
  },
  save: () => (window as unknown as { controller: SuperDocController }).controller.save(),
  pages: () => document.querySelectorAll('.superdoc-page, [data-page-index]').length,
  async breakNextExport() {
    const { Editor } = await import('superdoc/super-editor');
    const proto = Editor.prototype as unknown as { exportDocx(...args: unknown[]): Promise<unknown> };
    const original = proto.exportDocx;
    proto.exportDocx = function broken() {
      proto.exportDocx = original;
      return Promise.reject(new Error('serialiser broke'));
    };
  },
  async converterExport(name) {
    const [load] = Object.values(import.meta.glob<Record<string, unknown>>('../../../node_modules/superdoc/dist/chunks/SuperConverter-*.es.js'));
    return (await load())[name];
  },
  watchTurns(into) {
    let last = 0;
    setInterval(() => {
      into.turns.push(performance.now());
      const count = api.state?.totalPages ?? 0;
      if (count !== last && count > 0) into.counts.push(count);
      last = count;
    }, 10);
  },
};
window.engineTest = api;

window.__VREL_IPC__ = {
  async invoke(command, args, options) {
    if (command === 'file_session_read') {
      api.marks.read = performance.now();
      const response = await fetch(documentUrl);
      // The stand-in host answers a refused read with the host's error value.
      if (!response.ok) throw await response.json();
      return response.arrayBuffer();
    }
    if (command === 'system_fonts_list') return api.systemFonts;
    if (command === 'file_session_save') {
      const bytes = args as Uint8Array;
      api.saves.push({
        headers: options?.headers ?? {},
        isBytes: bytes instanceof Uint8Array,
        head: String.fromCharCode(bytes[0], bytes[1]),
        length: bytes.length,
        base64: btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join('')),
      });
      return { path: '/docs/x.docx', size: bytes.length, fingerprint: 'a'.repeat(64), modifiedUnixMs: Date.now(), unchanged: false };
    }
    throw { code: 'unknown_command', message: `unknown command ${command}` };
  },
  transformCallback: () => 0,
  unregisterCallback: () => {},
  listen: async () => 0,
  unlisten: async () => {},
};
