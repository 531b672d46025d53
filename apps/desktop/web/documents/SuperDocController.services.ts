// The controller's default services: the host's file-session commands, the
// engine module and the page's clipboard. Tests replace them one by one.
import { invoke } from '../shell/ipc';
import { loadBundledFonts, loadEngineModules } from '../document-engine';
import { DocumentSearchController, SEARCH_DEBOUNCE_MS } from './DocumentSearchController';
import { buildFontConfig, diagnoseFonts, loadSystemFonts, normalizeSystemFonts } from './fontMapping';
import { createPatternGuard } from './searchPatternGuard';
import type { FileSessionSaveResult, SuperDocControllerServices } from './SuperDocController.types';

export const defaultServices: SuperDocControllerServices = {
  loadEngine: loadEngineModules,
  loadBundledFonts,
  loadSystemFonts,
  async readFileSession(sessionId) {
    return invoke<ArrayBuffer>('file_session_read', { sessionId });
  },
  saveFileSession(sessionId, baseFingerprint, bytes) {
    return invoke<FileSessionSaveResult>('file_session_save', bytes, {
      headers: {
        'x-vrel-session-id': sessionId,
        'x-vrel-base-fingerprint': baseFingerprint,
        'content-type': 'application/octet-stream',
      },
    });
  },
  buildFontConfig: (bundledFonts, systemFonts) => buildFontConfig(bundledFonts, normalizeSystemFonts(systemFonts)),
  diagnoseFonts,
  createSearch: (engine, callbacks) =>
    new DocumentSearchController(engine, callbacks, SEARCH_DEBOUNCE_MS, engine.text ? createPatternGuard(engine.text) : null),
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
