// A save waits for two things it does not control: the engine's export and the
// host's write. Either one that never answers would keep the document saving
// for good, and with it the close dialog that waits for the save. Each of the
// two therefore gets a time bound; past it the save fails like any other
// failed save, and the document stays unsaved.
//
// The bounds are for a 256 MiB document on a slow machine and a slow disk, not
// for the usual case: a save that is only slow must not be called failed, or
// a large document could never be saved there at all.
// - Export: the engine serialises and zips the document on the page thread.
//   Its headless export of 64 MiB took about 11 s on a busy machine, so
//   256 MiB takes about 45 s there, a few minutes in a slow machine's web
//   view; 10 minutes leave a wide margin.
// - Write: the host reads the body (about 2 s for 256 MiB), hashes it, writes
//   a temporary file, flushes it to disk and renames it. A slow disk (a USB 2
//   stick, a network share) writes 1 to 5 MB/s, about 1 to 4.5 minutes for
//   256 MiB; 10 minutes cover twice the slowest of them.

export interface SaveTimeBounds {
  /** How long the engine's export may take, in milliseconds. */
  exportMs: number;
  /** How long the host's `file_session_save` may take to answer, in milliseconds. */
  writeMs: number;
}

export const SAVE_TIME_BOUNDS: Readonly<SaveTimeBounds> = Object.freeze({ exportMs: 10 * 60_000, writeMs: 10 * 60_000 });

export type SaveStage = 'export' | 'write';

/**
 * A save stage that ran past its bound. It has no text of its own, so every
 * place that reports a failed save shows its own save-failure text.
 */
export class SaveTimedOutError extends Error {
  constructor(
    readonly stage: SaveStage,
    readonly limitMs: number,
  ) {
    super('', { cause: new Error(`the ${stage} did not finish within ${limitMs} ms`) });
    this.name = 'SaveTimedOutError';
  }
}

export interface SaveTimers {
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(handle: unknown): void;
}

/** The bound to use: a positive, finite number of milliseconds, else the default. */
export function boundOf(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : fallback;
}

/**
 * Settles as `work` does, or fails with `SaveTimedOutError` once `limitMs`
 * have passed. At that moment the signal given to `work` is aborted, so that
 * work which can let go does. A result that arrives after the bound is not
 * the caller's any more; it goes to `onLate`, a failure after it is dropped.
 */
export function withinTimeBound<T>(
  stage: SaveStage,
  limitMs: number,
  timers: SaveTimers,
  work: (signal: AbortSignal) => Promise<T>,
  onLate?: (value: T) => void,
): Promise<T> {
  return new Promise<T>((resolve, reject) => {
    const abort = new AbortController();
    let timedOut = false;
    const timer = timers.setTimer(() => {
      timedOut = true;
      const error = new SaveTimedOutError(stage, limitMs);
      abort.abort(error);
      reject(error);
    }, limitMs);
    let started: Promise<T>;
    try {
      started = Promise.resolve(work(abort.signal));
    } catch (error) {
      timers.clearTimer(timer);
      reject(error);
      return;
    }
    started.then(
      (value) => {
        if (timedOut) {
          onLate?.(value);
          return;
        }
        timers.clearTimer(timer);
        resolve(value);
      },
      (error: unknown) => {
        if (timedOut) return;
        timers.clearTimer(timer);
        reject(error);
      },
    );
  });
}
