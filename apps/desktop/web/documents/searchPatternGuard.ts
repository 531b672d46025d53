// The engine reads a query written as /body/flags as a regular expression and
// runs it on the page thread; a pathological one (nested repetition over a
// long paragraph) would freeze the page for minutes. Such a query is first
// run in a worker over the document's text with a time budget, and only one
// that finishes in time reaches the engine. Plain queries need no check: the
// engine escapes them.
import type { SearchQueryCheck } from './DocumentSearchController';

/** The engine's own test for a query meant as a regular expression. */
export const PATTERN_QUERY = /^\/(.+)\/([gimsuy]*)$/;
export const PATTERN_BUDGET_MS = 400;
/** The engine stops at this many matches; the timed run does too. */
export const PATTERN_MAX_MATCHES = 1000;
export const PATTERN_INVALID_MESSAGE = '搜索表达式无效。';
export const PATTERN_TOO_SLOW_MESSAGE = '搜索表达式过于复杂，已停止搜索。';
export const PATTERN_UNCHECKED_MESSAGE = '无法检查搜索表达式，已停止搜索。';

export interface PatternJob {
  source: string;
  flags: string;
  text: string;
  maxMatches: number;
}

/** Runs the job away from the page thread; true when it finished within the budget. */
export type TimedPatternRunner = (job: PatternJob, budgetMs: number) => Promise<boolean>;

export const runInWorker: TimedPatternRunner = (job, budgetMs) =>
  new Promise<boolean>((resolve, reject) => {
    if (typeof Worker === 'undefined') {
      reject(new Error(PATTERN_UNCHECKED_MESSAGE));
      return;
    }
    const worker = new Worker(new URL('./searchPatternWorker.ts', import.meta.url), { type: 'module' });
    // Ending the worker is what stops a runaway expression.
    const timer = setTimeout(() => {
      worker.terminate();
      resolve(false);
    }, budgetMs);
    worker.onmessage = (event: MessageEvent<{ ok: boolean; message?: string }>) => {
      clearTimeout(timer);
      worker.terminate();
      if (event.data.ok) resolve(true);
      else reject(new Error(PATTERN_INVALID_MESSAGE));
    };
    worker.onerror = () => {
      clearTimeout(timer);
      worker.terminate();
      reject(new Error(PATTERN_UNCHECKED_MESSAGE));
    };
    worker.postMessage(job);
  });

export function createPatternGuard(
  documentText: () => string,
  runner: TimedPatternRunner = runInWorker,
  budgetMs: number = PATTERN_BUDGET_MS,
): SearchQueryCheck {
  return (query) => {
    const pattern = PATTERN_QUERY.exec(query);
    if (!pattern) return null;
    const [, source, flags] = pattern;
    try {
      new RegExp(source, flags);
    } catch {
      return Promise.reject(new Error(PATTERN_INVALID_MESSAGE));
    }
    let text: string;
    try {
      text = documentText();
    } catch {
      return Promise.reject(new Error(PATTERN_UNCHECKED_MESSAGE));
    }
    return runner({ source, flags, text, maxMatches: PATTERN_MAX_MATCHES }, budgetMs).then((finished) => {
      if (!finished) throw new Error(PATTERN_TOO_SLOW_MESSAGE);
    });
  };
}
