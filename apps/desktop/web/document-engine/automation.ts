// When the host runs the page under WebDriver it marks it with
// `__VREL_AUTOMATION__`; only then does each live engine instance appear in
// its `engines` map (keyed by the element the engine was given), so that
// end-to-end tests can change a document as the assistant will. An ordinary
// page has no such mark and nothing is listed.
interface AutomationMark {
  engines: Map<Element, unknown>;
}

function mark(): AutomationMark | null {
  const value = (globalThis as { __VREL_AUTOMATION__?: unknown }).__VREL_AUTOMATION__;
  if (!value || typeof value !== 'object') return null;
  const engines = (value as { engines?: unknown }).engines;
  return engines instanceof Map ? (value as AutomationMark) : null;
}

/** Lists `engine` under `element` while the page is automated; the returned function removes it. */
export function listForAutomation(element: unknown, engine: unknown): () => void {
  const automation = mark();
  if (!automation || !(typeof Element !== 'undefined' && element instanceof Element)) return () => {};
  automation.engines.set(element, engine);
  return () => {
    if (automation.engines.get(element) === engine) automation.engines.delete(element);
  };
}
