// The controller's services as the user gets them: the host's file-session
// commands, the engine module, the installed fonts with their mapping and
// fidelity diagnosis, the search with its time bound on typed expressions,
// the page's clipboard, and the host's record of unsaved actions with their
// replay. Tests replace them one by one.
import { replayUnsavedActions } from '../assistant/replayUnsavedActions';
import { loadBundledFonts, loadEngineModules } from '../document-engine';
import { buildTableClipboard, resolveContextTarget } from './contextTargets';
import { DocumentSearchController, SEARCH_DEBOUNCE_MS } from './DocumentSearchController';
import { unreadablePackageReason } from './docxPackage';
import { readFileSession, saveFileSession } from './fileSessionApi';
import { buildFontConfig, diagnoseFonts, loadSystemFonts, normalizeSystemFonts } from './fontMapping';
import { SaveTextGuard } from './saveGuard';
import { SAVE_TIME_BOUNDS } from './saveTimeBound';
import { hostUnsavedActionSend } from './unsavedActions';
import { createPatternGuard } from './searchPatternGuard';
import type { SuperDocControllerServices } from './SuperDocController.types';

export const defaultServices: SuperDocControllerServices = {
  loadEngine: loadEngineModules,
  loadBundledFonts,
  loadSystemFonts,
  readFileSession,
  checkPackage: unreadablePackageReason,
  saveFileSession,
  buildFontConfig: (bundledFonts, systemFonts) => buildFontConfig(bundledFonts, normalizeSystemFonts(systemFonts)),
  diagnoseFonts,
  createSearch: (engine, callbacks) =>
    new DocumentSearchController(engine, callbacks, SEARCH_DEBOUNCE_MS, engine.text ? createPatternGuard(engine.text) : null),
  resolveContextTarget,
  buildTableClipboard,
  clipboard: () => (typeof navigator !== 'undefined' ? (navigator.clipboard ?? null) : null),
  canWriteRichClipboard: () =>
    typeof ClipboardItem !== 'undefined' && typeof navigator !== 'undefined' && typeof navigator.clipboard?.write === 'function',
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  createSaveGuard: (original) => new SaveTextGuard(original),
  saveTimeBounds: { ...SAVE_TIME_BOUNDS },
  unsavedActionSend: hostUnsavedActionSend,
  replayUnsavedActions,
};
