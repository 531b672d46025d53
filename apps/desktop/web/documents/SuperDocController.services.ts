// The controller's default services: the host's file-session commands, the
// engine module and the page's clipboard. Tests replace them one by one.
import { invoke } from '../shell/ipc';
import { loadBundledFonts, loadEngineModules, type SearchMatch } from '../document-engine';
import type { DocumentSearchEngine, DocumentSearchLike, DocumentSearchState, SuperDocControllerServices } from './SuperDocController.types';
import { readFileSession, saveFileSession } from './fileSessionApi';

const SEARCH_DEBOUNCE_MS = 200;

// Debounced search over the engine; the document view's search box drives it.
function createSearch(
  engine: DocumentSearchEngine,
  callbacks: { onState(state: DocumentSearchState): void; onError(error: unknown): void },
): DocumentSearchLike {
  let state: DocumentSearchState = { query: '', total: 0, index: -1, pending: false };
  let matches: SearchMatch[] = [];
  let timer: ReturnType<typeof setTimeout> | null = null;
  let destroyed = false;
  const report = (next: DocumentSearchState) => {
    state = next;
    callbacks.onState(next);
  };
  const cancel = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  };
  const clearEngine = () => {
    try {
      engine.clear();
    } catch (error) {
      callbacks.onError(error);
    }
  };
  const run = (query: string) => {
    if (destroyed || state.query !== query || !query.trim()) return;
    try {
      matches = engine.search(query);
      report({ query, total: matches.length, index: -1, pending: false });
    } catch (error) {
      matches = [];
      report({ query, total: 0, index: -1, pending: false });
      callbacks.onError(error);
    }
  };
  return {
    updateQuery(query) {
      if (destroyed) return;
      cancel();
      matches = [];
      clearEngine();
      const present = query.trim() !== '';
      report({ query, total: 0, index: -1, pending: present });
      if (present) {
        timer = setTimeout(() => {
          timer = null;
          run(query);
        }, SEARCH_DEBOUNCE_MS);
      }
    },
    clear() {
      if (destroyed) return;
      cancel();
      matches = [];
      clearEngine();
      report({ query: '', total: 0, index: -1, pending: false });
    },
    move(step) {
      if (destroyed) return;
      if (state.pending) {
        cancel();
        run(state.query);
      }
      if (matches.length === 0) return;
      const index = state.index < 0 ? (step === 1 ? 0 : matches.length - 1) : (state.index + step + matches.length) % matches.length;
      report({ ...state, index });
      try {
        engine.navigate(matches[index]);
      } catch (error) {
        callbacks.onError(error);
      }
    },
    destroy() {
      destroyed = true;
      cancel();
      matches = [];
    },
  };
}

export const defaultServices: SuperDocControllerServices = {
  loadEngine: loadEngineModules,
  loadBundledFonts,
  loadSystemFonts: () => invoke('system_fonts_list'),
  readFileSession,
  saveFileSession,
  // The font mapping over the system font list joins here; until then the
  // engine renders with its bundled substitutes.
  buildFontConfig: (bundledFonts) => bundledFonts,
  diagnoseFonts: () => null,
  createSearch,
  resolveContextTarget: () => null,
  buildTableClipboard() {
    throw new Error('无法读取当前表格选区，请重新选择。');
  },
  clipboard: () => (typeof navigator !== 'undefined' ? (navigator.clipboard ?? null) : null),
  canWriteRichClipboard: () =>
    typeof ClipboardItem !== 'undefined' && typeof navigator !== 'undefined' && typeof navigator.clipboard?.write === 'function',
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};
