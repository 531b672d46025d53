// Shared set-up of the browser tests: serves the built page from ../dist on
// 127.0.0.1 and starts Debian's chromium (playwright gives each launch a fresh profile). Any request
// that leaves the loopback address is aborted and recorded.
import { createServer, type Server } from 'node:http';
import { readFileSync, statSync } from 'node:fs';
import { extname, join, normalize, resolve } from 'node:path';
import react from '@vitejs/plugin-react';
import { build } from 'vite';
import { chromium, type Browser, type BrowserContext, type Locator, type Page } from 'playwright-core';

export const distDir = resolve(__dirname, '../../../dist');
export { fixturesDir, docxFixturesDir, docxCorpus } from '../fixtures';

const mediaTypes: Record<string, string> = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.json': 'application/json',
  '.png': 'image/png',
  '.svg': 'image/svg+xml',
  '.woff2': 'font/woff2',
  '.woff': 'font/woff',
  '.ttf': 'font/ttf',
};

export interface Served {
  origin: string;
  close(): Promise<void>;
}

/** Serves ../dist the way the host does: unknown paths get the page. */
export function serveDist(): Promise<Served> {
  return serveDirectory(distDir);
}

export interface BrowserSession {
  browser: Browser;
  context: BrowserContext;
  page: Page;
  /** Requests that tried to leave 127.0.0.1 (all were aborted). */
  outsideRequests: string[];
  close(): Promise<void>;
}

/**
 * Layout tests measure after animations end, so reduced motion is the
 * default; cost tests ask for 'no-preference' to see what a user's page does.
 */
export async function launchPage(
  viewport = { width: 1280, height: 800 },
  { reducedMotion = 'reduce' }: { reducedMotion?: 'reduce' | 'no-preference' } = {},
): Promise<BrowserSession> {
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
      '--disable-quic',
      '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1',
    ],
  });
  // Reduced motion unless a test is about motion: entrances and transitions
  // end at once (the page's CSS honours the setting), so what a test measures
  // does not depend on when it looked.
  const context = await browser.newContext({ viewport, reducedMotion });
  const outsideRequests: string[] = [];
  await context.route('**/*', (route) => {
    const url = new URL(route.request().url());
    if (url.protocol === 'data:' || url.protocol === 'blob:' || url.hostname === '127.0.0.1') return route.continue();
    outsideRequests.push(route.request().url());
    return route.abort();
  });
  const page = await context.newPage();
  return {
    browser,
    context,
    page,
    outsideRequests,
    async close() {
      await browser.close();
    },
  };
}

/** A box in whole CSS pixels; `right` and `bottom` are rounded edges, not sums of rounded parts. */
export interface PixelBox {
  x: number;
  y: number;
  width: number;
  height: number;
  right: number;
  bottom: number;
}

/**
 * The boxes of every element `locator` matches, once they have settled: the
 * page's finite animations and transitions are over and the boxes stayed
 * the same across two frames. Rounded to whole pixels, since layout
 * rounding leaves sub-pixel remainders (33.99997 for 34) that say nothing.
 */
export async function settledBoxes(locator: Locator): Promise<PixelBox[]> {
  await locator.first().waitFor();
  let previous = '';
  for (let attempt = 0; attempt < 100; attempt += 1) {
    const rects = await locator.evaluateAll(async (elements) => {
      const running = document
        .getAnimations()
        .filter((animation) => animation.playState === 'running' && animation.effect?.getComputedTiming().iterations !== Infinity);
      await Promise.all(running.map((animation) => animation.finished.catch(() => undefined)));
      await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
      return elements.map((element) => {
        const rect = element.getBoundingClientRect();
        return { x: rect.left, y: rect.top, width: rect.width, height: rect.height, right: rect.right, bottom: rect.bottom };
      });
    });
    const seen = JSON.stringify(rects);
    if (seen === previous) {
      return rects.map((rect) => ({
        x: Math.round(rect.x),
        y: Math.round(rect.y),
        width: Math.round(rect.width),
        height: Math.round(rect.height),
        right: Math.round(rect.right),
        bottom: Math.round(rect.bottom),
      }));
    }
    previous = seen;
  }
  throw new Error(`the boxes of ${locator} never settled`);
}

/** The settled box of the first element `locator` matches, in whole pixels. */
export async function settledBox(locator: Locator): Promise<PixelBox> {
  return (await settledBoxes(locator.first()))[0];
}

/** Resolves once the page's finite animations and transitions are over (before a screenshot). */
export async function animationsSettled(page: Page): Promise<void> {
  await settledBoxes(page.locator('body'));
}

/**
 * Serves a built folder on 127.0.0.1 the way the host serves the page
 * (unknown paths get its index.html), with extra read-only folders mounted
 * under URL prefixes (for example fixtures).
 */
export async function serveDirectory(root: string, mounts: Record<string, string> = {}): Promise<Served> {
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent((req.url ?? '/').split(/[?#]/)[0]);
    let base = root;
    let rest = path;
    for (const [prefix, dir] of Object.entries(mounts)) {
      if (path.startsWith(prefix)) {
        base = dir;
        rest = path.slice(prefix.length - 1);
        break;
      }
    }
    let file = normalize(join(base, rest));
    if (!file.startsWith(base)) file = join(root, 'index.html');
    try {
      if (!statSync(file).isFile()) throw new Error('not a file');
    } catch {
      file = join(root, 'index.html');
    }
    res.writeHead(200, { 'content-type': mediaTypes[extname(file)] ?? 'application/octet-stream' });
    res.end(readFileSync(file));
  });
  await new Promise<void>((ok) => server.listen(0, '127.0.0.1', ok));
  const address = server.address();
  if (!address || typeof address === 'string') throw new Error('no address');
  return {
    origin: `http://127.0.0.1:${address.port}`,
    close: () => new Promise((ok) => server.close(() => ok())),
  };
}

const builtPages = new Map<string, Promise<string>>();

/**
 * Builds a test-only page (a folder with its own index.html) into
 * node_modules/.vrel-<name>, never into the shipped dist; once per run.
 * Resolves to the built folder.
 */
export function buildTestPage(pageDir: string, name: string, { minify = true }: { minify?: boolean } = {}): Promise<string> {
  // Unminified, the page's functions keep their names (in stack traces, for a test that reads them).
  const outDir = resolve(__dirname, '../../node_modules', `.vrel-${name}${minify ? '' : '-unminified'}`);
  let built = builtPages.get(outDir);
  if (!built) {
    // Vitest sets NODE_ENV to "test"; the page must be React's production
    // build, as the shipped page is (no double effects of StrictMode).
    const nodeEnv = process.env.NODE_ENV;
    process.env.NODE_ENV = 'production';
    built = build({
      configFile: false,
      root: pageDir,
      base: '/',
      logLevel: 'warn',
      plugins: [react()],
      build: { outDir, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 8000, minify },
    })
      .then(() => outDir)
      .finally(() => {
        process.env.NODE_ENV = nodeEnv;
      });
    builtPages.set(outDir, built);
  }
  return built;
}
