// The test-only engine page, built into node_modules (never into the shipped dist).
import { resolve } from 'node:path';
import { afterAll, beforeAll, beforeEach } from 'vitest';
import { buildTestPage, launchPage, serveDirectory, type BrowserSession, type Served } from '../harness';

export const enginePageDir = resolve(__dirname, '../../../node_modules/.vrel-engine-page');

export interface EnginePage {
  readonly served: Served;
  readonly session: BrowserSession;
}

/**
 * The engine page for one test file: built, served with `mounts` (a request
 * path prefix to a folder) and opened in Debian's chromium before the file's
 * tests, closed after them. `mounts` runs first and may write the documents
 * it serves; `minify: false` builds it unminified. Without the shared corpus
 * (`docxCorpus()`, which says what is missing) every test of the file is skipped.
 */
export function useEnginePage(corpus: string | null, mounts: (corpus: string) => Record<string, string>, { minify = true }: { minify?: boolean } = {}): EnginePage {
  let served: Served | undefined;
  let session: BrowserSession | undefined;
  beforeAll(async () => {
    if (corpus === null) return;
    const routes = mounts(corpus);
    served = await serveDirectory(await buildTestPage(__dirname, 'engine-page', { minify }), routes);
    session = await launchPage();
  }, 180_000);
  beforeEach(({ skip }) => {
    if (corpus === null) skip();
  });
  afterAll(async () => {
    await session?.close();
    await served?.close();
  });
  return {
    get served() {
      return served!;
    },
    get session() {
      return session!;
    },
  };
}
