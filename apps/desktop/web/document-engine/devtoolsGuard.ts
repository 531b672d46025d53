// The engine bundles pinia, whose developer-tools hook and the engine's own
// plugin registration disagree on the shape of the registry entry; with the
// hook present the engine never reports ready. Making the registry a sink that
// accepts and forgets every entry, before the engine's code first runs, keeps
// the hook inert in every web view.
const KEY = '__VUE_DEVTOOLS_PLUGINS__';

export function installDevtoolsGuard(): void {
  const existing = Object.getOwnPropertyDescriptor(globalThis, KEY);
  if (existing && existing.configurable === false) return;
  const sink = { push: () => 0 };
  Object.defineProperty(globalThis, KEY, { get: () => sink, set: () => {}, configurable: false });
}

installDevtoolsGuard();
