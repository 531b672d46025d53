#!/usr/bin/env node
// A long streamed answer through the assistant panel's components, in Debian's
// chromium: a 20,000-character Chinese answer with about 270 formulas arrives
// in 200 frames of 100 characters, one per display frame. Each frame's cost is
// the synchronous render and layout of the panel after the new text (React's
// production build). Reports the first and last 20 frames, the render when
// the answer completes (drawn whole, as it ends), and one whole render of the
// answer from nothing, with the formula cache cold and warm.
// Target: the last 20 frames under 16 ms median.
//
// usage: node bench/assistant/panel-stream.mjs [--runs N]
// (needs `npm ci` in apps/desktop/web; builds the panel's test page)
import { createRequire } from 'node:module';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { servePage } from '../page-server.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../apps/desktop/web');
const pageRoot = join(webDir, 'tests/browser/assistant-panel-page');
const runs = Number(process.argv[process.argv.indexOf('--runs') + 1]) || 3;
const FRAMES = 200;
const LENGTH = 20_000;

const require = createRequire(join(webDir, 'package.json'));
const { build } = await import(pathToFileURL(require.resolve('vite')).href);
const { default: react } = await import(pathToFileURL(require.resolve('@vitejs/plugin-react')).href);
const { chromium } = require('playwright-core');

// --- the answer: sections of Chinese prose, inline and display formulas, lists and a table
const words = '根据题意我们首先分析函数的单调性然后讨论极值与最值问题在区间上连续且可导因此满足中值定理的条件进一步可得结论成立'.split('');
let seed = 7;
const random = () => ((seed = (seed * 1103515245 + 12345) % 2147483648) / 2147483648);
const prose = (n) => Array.from({ length: n }, () => words[Math.floor(random() * words.length)]).join('');
const inlineFormulas = [
  (i) => `$f(x) = x^{${i % 7 + 2}} - ${i}x + 1$`,
  (i) => `$\\frac{${i}}{${i + 1}}$`,
  (i) => `$\\sqrt{${i} + x^2}$`,
  (i) => `$a_{${i}} = a_{${i - 1}} + d$`,
  (i) => `$\\sin^2 \\theta_{${i}} + \\cos^2 \\theta_{${i}} = 1$`,
];
const displayFormulas = [
  (i) => `$$\\int_0^{${i}} x^2 \\, dx = \\frac{${i}^3}{3}$$`,
  (i) => `$$\\sum_{k=1}^{${i}} k = \\frac{${i}(${i}+1)}{2}$$`,
  (i) => `$$\\lim_{n \\to \\infty} \\left(1 + \\frac{${i}}{n}\\right)^n = e^{${i}}$$`,
  (i) => `$$\\begin{pmatrix} ${i} & 1 \\\\ 0 & ${i + 1} \\end{pmatrix}$$`,
];
function answer() {
  const parts = [];
  let formulas = 0;
  let section = 0;
  while (parts.join('\n\n').length < LENGTH - 400) {
    section += 1;
    parts.push(`## 第 ${section} 部分`);
    for (let p = 0; p < 3; p += 1) {
      let paragraph = '';
      for (let s = 0; s < 3; s += 1) {
        paragraph += `${prose(28)}，其中 ${inlineFormulas[formulas % inlineFormulas.length](formulas + 1)}，${prose(12)}。`;
        formulas += 1;
      }
      parts.push(paragraph);
    }
    parts.push(displayFormulas[section % displayFormulas.length](section));
    formulas += 1;
    if (section % 3 === 0) parts.push(`- ${prose(16)}\n- ${prose(16)}\n- ${prose(16)}`);
    if (section % 5 === 0) parts.push(`| 项目 | 数值 |\n| --- | --- |\n| ${prose(4)} | $${section}\\pi$ |\n| ${prose(4)} | ${section * 3} |`);
  }
  let text = parts.join('\n\n');
  // Cut back to a paragraph boundary, then pad with prose to the exact length.
  if (text.length > LENGTH - 40) text = text.slice(0, text.lastIndexOf('\n\n', LENGTH - 40));
  text += `\n\n${prose(LENGTH - text.length - 3)}。`;
  return { text, formulas: (text.match(/\$\$[^$]+\$\$|\$[^$]+\$/g) ?? []).length };
}

// --- serve the built page on loopback
const serve = (root) => servePage(root);

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const fmt = (v) => v.toFixed(1);

const outDir = mkdtempSync(join(tmpdir(), 'vrel-panel-bench-'));
try {
  process.env.NODE_ENV = 'production';
  await build({ root: pageRoot, base: '/', logLevel: 'warn', configFile: false, plugins: [react()], build: { outDir, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 8000 } });
  const server = await serve(outDir);
  const origin = `http://127.0.0.1:${server.address().port}`;
  const browser = await chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    args: ['--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync', '--no-first-run', '--disable-quic', '--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1'],
  });
  const { text, formulas } = answer();
  console.log(`assistant panel, streamed answer in chromium: ${text.length} characters, ${formulas} formulas, ${FRAMES} frames (ms; ${runs} runs, fresh page each)`);
  const all = { first: [], last: [], completion: [], cold: [], warm: [] };
  for (let run = 0; run < runs; run += 1) {
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
    await context.route('**/*', (route) => (new URL(route.request().url()).hostname === '127.0.0.1' ? route.continue() : route.abort()));
    const page = await context.newPage();
    await page.goto(`${origin}/index.html`);
    await page.waitForFunction(() => typeof window.__panel?.bench === 'function');
    const figures = await page.evaluate(([t, f]) => window.__panel.bench(t, f), [text, FRAMES]);
    const first = figures.frames.slice(0, 20);
    const last = figures.frames.slice(-20);
    all.first.push(...first);
    all.last.push(...last);
    all.completion.push(figures.completion);
    all.cold.push(figures.wholeCold);
    all.warm.push(figures.wholeWarm);
    console.log(
      `run ${run + 1}: first 20 median ${fmt(median(first))} (max ${fmt(Math.max(...first))}); last 20 median ${fmt(median(last))} (max ${fmt(Math.max(...last))}); ` +
        `all frames median ${fmt(median(figures.frames))} (React part of the last 20: median ${fmt(median(figures.scripts.slice(-20)))}); completion ${fmt(figures.completion)}; whole render cold ${fmt(figures.wholeCold)}, warm ${fmt(figures.wholeWarm)}`,
    );
    await context.close();
  }
  console.log(
    `overall: first 20 median ${fmt(median(all.first))}; last 20 median ${fmt(median(all.last))} (target < 16); ` +
      `completion median ${fmt(median(all.completion))}; whole render cold median ${fmt(median(all.cold))}, warm ${fmt(median(all.warm))}`,
  );
  await browser.close();
  server.close();
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
