import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { errorMessage } from '../styles/errors';
import { deferred } from '../tests/deferred';
import { boundOf, SAVE_TIME_BOUNDS, SaveTimedOutError, withinTimeBound, type SaveTimers } from './saveTimeBound';

const timers: SaveTimers = {
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

/** How a bounded call ended so far: still running, or its value or error. */
function watch<T>(promise: Promise<T>) {
  const seen: { state: 'running' | 'resolved' | 'rejected'; value?: T; error?: unknown } = { state: 'running' };
  promise.then(
    (value) => Object.assign(seen, { state: 'resolved', value }),
    (error: unknown) => Object.assign(seen, { state: 'rejected', error }),
  );
  return seen;
}

describe('withinTimeBound', () => {
  test('work that never settles fails at the bound, not a millisecond before, and its signal is aborted then', async () => {
    let signal: AbortSignal | null = null;
    const seen = watch(
      withinTimeBound('export', 1_000, timers, (given) => {
        signal = given;
        return new Promise<never>(() => {});
      }),
    );
    await vi.advanceTimersByTimeAsync(999);
    expect(seen.state).toBe('running');
    expect(signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    expect(seen.state).toBe('rejected');
    expect(seen.error).toBeInstanceOf(SaveTimedOutError);
    expect(seen.error).toMatchObject({ stage: 'export', limitMs: 1_000 });
    expect(signal!.aborted).toBe(true);
    expect(signal!.reason).toBe(seen.error);
  });

  test.each([
    ['a value', (d: ReturnType<typeof deferred<string>>) => d.resolve('saved'), { state: 'resolved', value: 'saved' }],
    ['a failure', (d: ReturnType<typeof deferred<string>>) => d.reject(new Error('refused')), { state: 'rejected', error: new Error('refused') }],
  ])('%s within the bound passes through and leaves no timer behind', async (_name, settle, expected) => {
    const work = deferred<string>();
    const seen = watch(withinTimeBound('write', 1_000, timers, () => work.promise));
    await vi.advanceTimersByTimeAsync(500);
    settle(work);
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toMatchObject(expected);
    expect(vi.getTimerCount()).toBe(0);
  });

  test('a result after the bound goes to onLate only; a failure after it is dropped', async () => {
    const late: string[] = [];
    const value = deferred<string>();
    const seen = watch(withinTimeBound('write', 1_000, timers, () => value.promise, (result) => late.push(result)));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(seen.state).toBe('rejected');
    value.resolve('written late');
    await vi.advanceTimersByTimeAsync(0);
    expect(late).toEqual(['written late']);
    expect(seen.state).toBe('rejected');

    const failure = deferred<string>();
    const dropped: string[] = [];
    const rejected = watch(withinTimeBound('write', 1_000, timers, () => failure.promise, (result) => dropped.push(result)));
    await vi.advanceTimersByTimeAsync(1_000);
    failure.reject(new Error('too late'));
    await vi.advanceTimersByTimeAsync(0);
    expect(rejected.error).toBeInstanceOf(SaveTimedOutError);
    expect(dropped).toEqual([]);
  });

  test('work that throws at once fails at once and leaves no timer behind', async () => {
    const seen = watch(
      withinTimeBound('export', 1_000, timers, () => {
        throw new Error('no export');
      }),
    );
    await vi.advanceTimersByTimeAsync(0);
    expect(seen).toMatchObject({ state: 'rejected', error: new Error('no export') });
    expect(vi.getTimerCount()).toBe(0);
  });
});

test('a timed-out stage carries no text of its own, so each caller shows its save-failure text', () => {
  const error = new SaveTimedOutError('write', 600_000);
  expect(errorMessage(error, '文档保存失败。')).toBe('文档保存失败。');
  expect(errorMessage(error, '部分文档保存失败，应用仍保持打开。')).toBe('部分文档保存失败，应用仍保持打开。');
  expect(String((error.cause as Error).message)).toBe('the write did not finish within 600000 ms');
});

test.each([
  [3_000, 3_000],
  [0, 60_000],
  [-5, 60_000],
  [Number.NaN, 60_000],
  [Number.POSITIVE_INFINITY, 60_000],
  ['3000', 60_000],
  [undefined, 60_000],
])('boundOf(%s) is %s', (value, expected) => {
  expect(boundOf(value, 60_000)).toBe(expected);
});

test('the default bounds are minutes: 10 for the export and 10 for the write', () => {
  expect(SAVE_TIME_BOUNDS).toEqual({ exportMs: 600_000, writeMs: 600_000 });
});
