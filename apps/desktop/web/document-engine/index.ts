// The system's DOCX engine module: the typed engine surface (types.ts) and
// its on-demand loader. The engine's code is loaded when the first document
// opens and reused afterwards; a failed load is forgotten so the next open
// tries again.
import { installDevtoolsGuard } from './devtoolsGuard';
import type { EngineModules } from './types';

export type * from './types';
export { ENGINE_VERSION_TEXT } from './version';

export interface LoadedEngine {
  engine: EngineModules;
  /** The engine's bundled substitute fonts (the font package's configuration). */
  bundledFonts: unknown;
}

let engineLoad: Promise<EngineModules> | null = null;
let fontsLoad: Promise<unknown> | null = null;

function remembered<T>(load: () => Promise<T>, keep: (p: Promise<T> | null) => void): Promise<T> {
  const promise = load();
  keep(promise);
  promise.catch(() => keep(null));
  return promise;
}

/** The engine's code (SuperDoc with the system's ui facade). */
export function loadEngineModules(): Promise<EngineModules> {
  installDevtoolsGuard();
  return (
    engineLoad ??
    remembered(
      () => import('./contract').then((m) => m.engineModules),
      (p) => (engineLoad = p),
    )
  );
}

/** The font package's bundled substitutes. */
export function loadBundledFonts(): Promise<unknown> {
  return (
    fontsLoad ??
    remembered(
      () => import('@superdoc-dev/fonts').then((m) => m.superdocFonts),
      (p) => (fontsLoad = p),
    )
  );
}
