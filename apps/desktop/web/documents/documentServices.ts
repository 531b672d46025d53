// What the document view adds to the engine host's services: the installed
// fonts with their mapping and fidelity diagnosis, and the search controller
// with its time bound on typed expressions.
import { DocumentSearchController, SEARCH_DEBOUNCE_MS } from './DocumentSearchController';
import { buildFontConfig, diagnoseFonts, loadSystemFonts, normalizeSystemFonts } from './fontMapping';
import { createPatternGuard } from './searchPatternGuard';
import type { SuperDocControllerServices } from './SuperDocController.types';

export const documentViewServices: Partial<SuperDocControllerServices> = {
  loadSystemFonts,
  buildFontConfig: (bundledFonts, systemFonts) => buildFontConfig(bundledFonts, normalizeSystemFonts(systemFonts)),
  diagnoseFonts,
  createSearch: (engine, callbacks) =>
    new DocumentSearchController(engine, callbacks, SEARCH_DEBOUNCE_MS, engine.text ? createPatternGuard(engine.text) : null),
};
