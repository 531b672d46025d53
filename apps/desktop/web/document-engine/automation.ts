// When the host runs the page under WebDriver it marks it with
// `__VREL_AUTOMATION__`; only then does each live engine instance appear in
// its `engines` map and each document's engine host controller in its
// `controllers` map (both keyed by the element the document mounts in), so
// that end-to-end tests can change a document as the assistant will. An
// ordinary page has no such mark and nothing is listed.
type AutomationList = 'engines' | 'controllers';

function list(name: AutomationList): Map<Element, unknown> | null {
  const value = (globalThis as { __VREL_AUTOMATION__?: unknown }).__VREL_AUTOMATION__;
  if (!value || typeof value !== 'object') return null;
  const entries = (value as Record<string, unknown>)[name];
  return entries instanceof Map ? (entries as Map<Element, unknown>) : null;
}

/** Lists `item` under `element` while the page is automated; the returned function removes it. */
export function listForAutomation(element: unknown, item: unknown, name: AutomationList = 'engines'): () => void {
  const entries = list(name);
  if (!entries || !(typeof Element !== 'undefined' && element instanceof Element)) return () => {};
  entries.set(element, item);
  return () => {
    if (entries.get(element) === item) entries.delete(element);
  };
}
