// Runs a typed search expression over the document's text the way the engine
// will, in a thread of its own, so that the page can give up on it (by ending
// this worker) when it takes too long.
import { matchCount } from './searchPatternMatch';

self.onmessage = (event: MessageEvent<{ source: string; flags: string; text: string; maxMatches: number }>) => {
  const { source, flags, text, maxMatches } = event.data;
  try {
    (self as unknown as Worker).postMessage({ ok: true, count: matchCount(source, flags, text, maxMatches) });
  } catch (error) {
    (self as unknown as Worker).postMessage({ ok: false, message: error instanceof Error ? error.message : String(error) });
  }
};
