// Turns the search box's keystrokes into debounced engine searches, keeps the
// matches of the last search and steps through them with wrap-around. It
// knows nothing of the engine beyond the small adapter it is given; engine
// errors never escape, they go to `onError` and count as no match.
//
// A query may need a check before the engine runs it (a typed regular
// expression is bounded in time that way); while the check runs the search
// stays pending, and a step asked for meanwhile is taken once it is done.
import type { SearchMatch } from '../document-engine';
import type { DocumentSearchEngine, DocumentSearchLike, DocumentSearchState } from './SuperDocController.types';

export const SEARCH_DEBOUNCE_MS = 200;

export interface DocumentSearchCallbacks {
  onState(state: DocumentSearchState): void;
  onError(error: unknown): void;
}

/** Answers null when the query can go to the engine as it is, else a promise that fails to refuse it. */
export type SearchQueryCheck = (query: string) => Promise<void> | null;

const idle = (): DocumentSearchState => ({ query: '', total: 0, index: -1, pending: false });

export class DocumentSearchController implements DocumentSearchLike {
  private current: DocumentSearchState = idle();
  private matches: SearchMatch[] = [];
  private timer: ReturnType<typeof setTimeout> | null = null;
  private destroyed = false;
  /** The query whose check runs; a newer query or a clear makes its result stale. */
  private checking: string | null = null;
  private queuedStep: number | null = null;

  constructor(
    private readonly engine: DocumentSearchEngine,
    private readonly callbacks: DocumentSearchCallbacks,
    private readonly debounceMs: number = SEARCH_DEBOUNCE_MS,
    private readonly checkQuery: SearchQueryCheck | null = null,
  ) {}

  get state(): DocumentSearchState {
    return this.current;
  }

  private report(next: DocumentSearchState): void {
    if (this.destroyed) return;
    this.current = next;
    this.callbacks.onState(next);
  }

  private cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    this.checking = null;
    this.queuedStep = null;
  }

  private clearEngine(): void {
    try {
      this.engine.clear();
    } catch (error) {
      this.callbacks.onError(error);
    }
  }

  updateQuery(query: string): void {
    if (this.destroyed) return;
    this.cancel();
    this.matches = [];
    this.clearEngine();
    const present = query.trim() !== '';
    this.report({ query, total: 0, index: -1, pending: present });
    if (!present) return;
    this.timer = setTimeout(() => {
      this.timer = null;
      this.run(query);
    }, this.debounceMs);
  }

  clear(): void {
    if (this.destroyed) return;
    this.cancel();
    this.matches = [];
    this.clearEngine();
    this.report(idle());
  }

  move(step: number): void {
    if (this.destroyed) return;
    if (this.current.pending) {
      if (this.timer !== null) {
        clearTimeout(this.timer);
        this.timer = null;
        this.run(this.current.query);
      }
      if (this.checking !== null) {
        this.queuedStep = step;
        return;
      }
    }
    this.step(step);
  }

  destroy(): void {
    if (this.destroyed) return;
    this.destroyed = true;
    this.cancel();
    this.matches = [];
  }

  private step(step: number): void {
    const count = this.matches.length;
    if (count === 0) return;
    const index = this.current.index < 0 ? (step === 1 ? 0 : count - 1) : (((this.current.index + step) % count) + count) % count;
    this.report({ ...this.current, index });
    try {
      this.engine.navigate(this.matches[index]);
    } catch (error) {
      this.callbacks.onError(error);
    }
  }

  private run(query: string): void {
    if (this.destroyed || this.current.query !== query || query.trim() === '') return;
    let check: Promise<void> | null = null;
    try {
      check = this.checkQuery?.(query) ?? null;
    } catch (error) {
      this.refuse(query, error);
      return;
    }
    if (!check) {
      this.execute(query);
      return;
    }
    this.checking = query;
    check.then(
      () => {
        if (this.destroyed || this.checking !== query) return;
        this.checking = null;
        const queued = this.queuedStep;
        this.queuedStep = null;
        this.execute(query);
        if (queued !== null) this.step(queued);
      },
      (error: unknown) => {
        if (this.destroyed || this.checking !== query) return;
        this.checking = null;
        this.queuedStep = null;
        this.refuse(query, error);
      },
    );
  }

  private execute(query: string): void {
    try {
      // Exactly as typed: leading and trailing blanks are part of what is looked for.
      this.matches = this.engine.search(query);
      this.report({ query, total: this.matches.length, index: -1, pending: false });
    } catch (error) {
      this.refuse(query, error);
    }
  }

  private refuse(query: string, error: unknown): void {
    this.matches = [];
    this.report({ query, total: 0, index: -1, pending: false });
    if (!this.destroyed) this.callbacks.onError(error);
  }
}
