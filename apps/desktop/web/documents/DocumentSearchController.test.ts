import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import type { SearchMatch } from '../document-engine';
import { DocumentSearchController, type SearchQueryCheck } from './DocumentSearchController';
import { createPatternGuard, PATTERN_INVALID_MESSAGE, PATTERN_TOO_SLOW_MESSAGE, type TimedPatternRunner } from './searchPatternGuard';
import { matchCount } from './searchPatternMatch';
import type { DocumentSearchState } from './SuperDocController.types';

const match = (i: number): SearchMatch => ({ from: i * 10, to: i * 10 + 3, text: 'abc', id: `m${i}`, ranges: [], trackerIds: [] });

function setup(options: { matches?: number; searchThrows?: unknown; clearThrows?: unknown; navigateThrows?: unknown; check?: SearchQueryCheck } = {}) {
  const searches: string[] = [];
  const navigated: string[] = [];
  let clears = 0;
  const states: DocumentSearchState[] = [];
  const errors: unknown[] = [];
  const controller = new DocumentSearchController(
    {
      search(query) {
        searches.push(query);
        if (options.searchThrows) throw options.searchThrows;
        return Array.from({ length: options.matches ?? 12 }, (_, i) => match(i));
      },
      clear() {
        clears += 1;
        if (options.clearThrows) throw options.clearThrows;
      },
      navigate(m) {
        if (options.navigateThrows) throw options.navigateThrows;
        navigated.push(m.id);
      },
    },
    { onState: (s) => states.push(s), onError: (e) => errors.push(e) },
    undefined,
    options.check ?? null,
  );
  return { controller, searches, navigated, states, errors, clears: () => clears };
}

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('debounce', () => {
  test('"a" then "ab" within 200 ms: one search, for "ab"', () => {
    const t = setup();
    t.controller.updateQuery('a');
    vi.advanceTimersByTime(150);
    t.controller.updateQuery('ab');
    vi.advanceTimersByTime(199);
    expect(t.searches).toEqual([]);
    expect(t.controller.state).toEqual({ query: 'ab', total: 0, index: -1, pending: true });
    vi.advanceTimersByTime(1);
    expect(t.searches).toEqual(['ab']);
    expect(t.controller.state).toEqual({ query: 'ab', total: 12, index: -1, pending: false });
    // every keystroke removed the old highlights at once
    expect(t.clears()).toBe(2);
  });

  test.each([
    ['spaces only', '   '],
    ['empty', ''],
  ])('a blank query (%s) never reaches the engine', (_name, query) => {
    const t = setup();
    t.controller.updateQuery(query);
    vi.advanceTimersByTime(1000);
    expect(t.searches).toEqual([]);
    expect(t.controller.state).toEqual({ query, total: 0, index: -1, pending: false });
  });

  test('the query is searched as typed, blanks included', () => {
    const t = setup();
    t.controller.updateQuery(' ab ');
    vi.advanceTimersByTime(200);
    expect(t.searches).toEqual([' ab ']);
  });
});

describe('stepping', () => {
  // [steps, expected index after them, navigated ids]
  test.each<[string, number[], number]>([
    ['next from none is the first', [1], 0],
    ['previous from none is the last', [-1], 11],
    ['next three times is the third', [1, 1, 1], 2],
    ['next after the last wraps to the first', [-1, 1], 0],
    ['previous at the first wraps to the last', [1, -1], 11],
  ])('%s', (_name, steps, index) => {
    const t = setup();
    t.controller.updateQuery('abc');
    vi.advanceTimersByTime(200);
    for (const step of steps) t.controller.move(step);
    expect(t.controller.state.index).toBe(index);
    expect(t.navigated.at(-1)).toBe(`m${index}`);
    expect(t.navigated).toHaveLength(steps.length);
  });

  test.each([
    [1, 0],
    [-1, 11],
  ])('a step (%i) while pending runs the search at once and lands on %i', (step, index) => {
    const t = setup();
    t.controller.updateQuery('abc');
    t.controller.move(step);
    expect(t.searches).toEqual(['abc']);
    expect(t.controller.state).toEqual({ query: 'abc', total: 12, index, pending: false });
    vi.advanceTimersByTime(1000);
    expect(t.searches).toEqual(['abc']);
  });

  test('a step without matches does nothing and reports nothing', () => {
    const t = setup({ matches: 0 });
    t.controller.updateQuery('zzz');
    vi.advanceTimersByTime(200);
    const reported = t.states.length;
    t.controller.move(1);
    expect(t.states).toHaveLength(reported);
    expect(t.navigated).toEqual([]);
  });
});

describe('errors and clearing', () => {
  test('a throwing search counts as no match and reaches onError', () => {
    const failure = new Error('search broke');
    const t = setup({ searchThrows: failure });
    t.controller.updateQuery('abc');
    vi.advanceTimersByTime(200);
    expect(t.controller.state).toEqual({ query: 'abc', total: 0, index: -1, pending: false });
    expect(t.errors).toEqual([failure]);
  });

  test('a throwing clear is reported and the new search still starts', () => {
    const failure = new Error('clear broke');
    const t = setup({ clearThrows: failure });
    t.controller.updateQuery('abc');
    expect(t.errors).toEqual([failure]);
    vi.advanceTimersByTime(200);
    expect(t.controller.state.total).toBe(12);
  });

  test('a throwing navigate is reported', () => {
    const failure = new Error('navigate broke');
    const t = setup({ navigateThrows: failure });
    t.controller.updateQuery('abc');
    vi.advanceTimersByTime(200);
    t.controller.move(1);
    expect(t.errors).toEqual([failure]);
  });

  test('clear reports the initial state, removes highlights and cancels the pending search', () => {
    const t = setup();
    t.controller.updateQuery('abc');
    t.controller.clear();
    vi.advanceTimersByTime(1000);
    expect(t.searches).toEqual([]);
    expect(t.states.at(-1)).toEqual({ query: '', total: 0, index: -1, pending: false });
    expect(t.clears()).toBe(2);
  });

  test('nothing happens after destroy', () => {
    const t = setup();
    t.controller.updateQuery('abc');
    t.controller.destroy();
    const reported = t.states.length;
    vi.advanceTimersByTime(1000);
    t.controller.updateQuery('x');
    t.controller.move(1);
    t.controller.clear();
    expect(t.searches).toEqual([]);
    expect(t.states).toHaveLength(reported);
    expect(t.clears()).toBe(1);
  });
});

describe('typed regular expressions', () => {
  const never: TimedPatternRunner = () => new Promise(() => {});
  const runner =
    (finished: boolean): TimedPatternRunner =>
    async () =>
      finished;

  test.each<[string, string, TimedPatternRunner, string | null]>([
    ['plain text needs no check', 'a+b', never, null],
    ['a slash inside text is plain', 'and/or', never, null],
    ['an expression that finishes in time', '/ab+c/i', runner(true), 'ok'],
    ['an expression over the budget', '/(a+)+$/', runner(false), PATTERN_TOO_SLOW_MESSAGE],
    ['an expression that does not compile', '/(ab/', never, PATTERN_INVALID_MESSAGE],
  ])('%s', async (_name, query, run, outcome) => {
    const check = createPatternGuard(() => 'text', run)(query);
    if (outcome === null) expect(check).toBeNull();
    else if (outcome === 'ok') await expect(check).resolves.toBeUndefined();
    else await expect(check).rejects.toThrow(outcome);
  });

  test('a refused expression never reaches the engine; a step waits for the check', async () => {
    let finish!: (ok: boolean) => void;
    const run: TimedPatternRunner = () => new Promise((resolve) => (finish = resolve));
    const t = setup({ check: createPatternGuard(() => 'aaaa', run) });
    t.controller.updateQuery('/(a+)+$/');
    t.controller.move(1);
    expect(t.controller.state.pending).toBe(true);
    finish(false);
    await vi.runAllTimersAsync();
    expect(t.searches).toEqual([]);
    expect(t.controller.state).toEqual({ query: '/(a+)+$/', total: 0, index: -1, pending: false });
    expect(String(t.errors[0])).toContain(PATTERN_TOO_SLOW_MESSAGE);

    t.controller.updateQuery('/abc/');
    t.controller.move(-1);
    finish(true);
    await vi.runAllTimersAsync();
    expect(t.searches).toEqual(['/abc/']);
    expect(t.controller.state).toEqual({ query: '/abc/', total: 12, index: 11, pending: false });
  });

  test('a check that ends after a newer query changes nothing', async () => {
    let finish!: (ok: boolean) => void;
    const run: TimedPatternRunner = () => new Promise((resolve) => (finish = resolve));
    const t = setup({ check: createPatternGuard(() => 'x', run) });
    t.controller.updateQuery('/abc/');
    vi.advanceTimersByTime(200);
    t.controller.updateQuery('plain');
    finish(true);
    await vi.advanceTimersByTimeAsync(200);
    expect(t.searches).toEqual(['plain']);
  });

  test('the timed loop counts like the engine and stops at the limit', () => {
    expect(matchCount('a', 'i', 'AaA', 1000)).toBe(3);
    expect(matchCount('x*', '', 'abc', 1000)).toBe(4);
    expect(matchCount('a', '', 'a'.repeat(5000), 1000)).toBe(1000);
  });
});
