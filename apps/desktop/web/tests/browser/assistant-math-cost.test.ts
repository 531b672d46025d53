// What the math of one answer may cost the page, in Debian's chromium on the
// assistant panel's bare page, with the page's own motion (no reduced
// motion): answers whose every formula is small enough on its own but which
// together hold about 100 KB of slow formulas are shown finished and
// streamed. The aim is that no task of the page reaches 200 ms; the figures
// are printed for the record, and the check is a bound generous enough for a
// busy shared machine (whole answers of this kind used to hold the page for
// 9 to 23 s in one task on it).
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { MATH_CHARACTERS_PER_ANSWER, MAX_MARKDOWN_ANSWER_CHARACTERS } from '../../assistant/chatMarkdown';
import { buildTestPage, launchPage, serveDirectory, type BrowserSession, type Served } from './harness';

const LONGEST_TASK_MS = 2_000;

let served: Served;
let session: BrowserSession;
let page: Page;

beforeAll(async () => {
  served = await serveDirectory(await buildTestPage(resolve(__dirname, 'assistant-panel-page'), 'assistant-panel-page'));
  session = await launchPage({ width: 1280, height: 800 }, { reducedMotion: 'no-preference' });
  page = session.page;
  await page.goto(`${served.origin}/index.html`);
  await page.waitForFunction(() => typeof window.__panel?.set === 'function');
  expect(await page.evaluate(() => matchMedia('(prefers-reduced-motion: reduce)').matches)).toBe(false);
});

afterAll(async () => {
  await session?.close();
  await served?.close();
});

const fraction = (depth: number, i?: number) => `${'\\frac{1}{1+'.repeat(depth)}${i === undefined ? 'x' : `x_{${i}}`}${'}'.repeat(depth)}`;
const unbraced = (depth: number) => `\\left(${'\\begin{matrix}\\left('.repeat(depth)}x${'\\right)\\end{matrix}'.repeat(depth)}\\right)`;
const ordinary = (i: number) => `\\sum_{k=1}^{n_{${i}}} \\frac{a_k^2 + b_k^2}{\\sqrt{c_k + d_k}} + \\int_0^1 \\frac{\\sin(k x)}{1 + x^2}\\,dx + \\begin{pmatrix} a & b \\\\ c & d \\end{pmatrix}^{-1} + \\lim_{m \\to \\infty} \\left(1 + \\frac{1}{m}\\right)^{m}`;

const derivation = [
  'f(x) &= \\int_0^x \\frac{\\sin t}{t}\\,dt',
  '&= \\sum_{n=0}^{\\infty} \\frac{(-1)^n x^{2n+1}}{(2n+1)(2n+1)!}',
  '&= x - \\frac{x^3}{3 \\cdot 3!} + \\frac{x^5}{5 \\cdot 5!} - \\cdots',
  '&\\le |x| + \\frac{|x|^3}{18} + \\frac{|x|^5}{600}',
  '&\\le |x| \\left(1 + \\frac{x^2}{18} + \\frac{x^4}{600}\\right)',
  '&\\approx x \\quad (x \\to 0)',
  "\\Rightarrow f'(x) &= \\frac{\\sin x}{x}",
  "\\Rightarrow \\lim_{x \\to 0} f'(x) &= 1",
];
const macros = (i: number) => `\\def\\a{x_{${i}}x_{${i}}}\\def\\b{\\a\\a\\a\\a\\a\\a\\a\\a}\\def\\c{\\b\\b\\b\\b\\b\\b\\b\\b}\\c\\c\\c\\c\\c\\c\\c\\c`;

interface Answer {
  text: () => string;
  /** Every one of this many formulas is drawn as math (the answer is within its allowance). */
  everyFormula?: number;
  /** Every formula is shown as its source. */
  allSource?: boolean;
}

const ANSWERS: Record<string, Answer> = {
  '160 fractions nested 49 deep in one paragraph': { text: () => `结果：${Array.from({ length: 160 }, (_, i) => `$${fraction(49, i)}$`).join(' ')}` },
  '400 paragraphs of 20-deep fractions': { text: () => Array.from({ length: 400 }, () => `$${fraction(20)}$`).join('\n\n') },
  '400 paragraphs of distinct 20-deep fractions': { text: () => Array.from({ length: 400 }, (_, i) => `$${fraction(20).replace('x', String(i))}$`).join('\n\n') },
  '400 distinct 20-deep fractions in one paragraph': { text: () => `结果：${Array.from({ length: 400 }, (_, i) => `$${fraction(20, i)}$`).join(' ')}` },
  '\\left( and environments nested without braces': { text: () => Array.from({ length: 180 }, (_, i) => `第 ${i + 1} 式：\n\n$$${unbraced(12)}$$`).join('\n\n') },
  'about 100 KB of ordinary formulas': { text: () => Array.from({ length: 390 }, (_, i) => `第 ${i + 1} 式 $${ordinary(i)}$`).join('\n\n') },
  'an 8-line aligned derivation': { text: () => `推导如下：\n\n$$\n\\begin{aligned}\n${derivation.join(' \\\\\n')}\n\\end{aligned}\n$$\n\n证毕。`, everyFormula: 1 },
  'a list of 40 formulas': {
    text: () => Array.from({ length: 40 }, (_, i) => `${i + 1}. 第 ${i + 1} 项：$a_{${i}} = \\frac{${i}}{n^2 + ${i}} + \\sqrt{b_{${i}}} + \\sum_{k=1}^{${i + 2}} \\binom{${i + 2}}{k}$`).join('\n'),
    everyFormula: 40,
  },
  'an answer with footnotes and 160 formulas': {
    text: () =>
      `${Array.from({ length: 8 }, (_, b) => `${Array.from({ length: 20 }, (_, i) => `$x_{${b * 20 + i}}^2 + \\frac{y_{${b * 20 + i}}}{2}$`).join('，')}[^${b + 1}]`).join('\n\n')}\n\n${Array.from({ length: 8 }, (_, b) => `[^${b + 1}]: 第 ${b + 1} 组各式见教材第三章。`).join('\n')}`,
    everyFormula: 160,
  },
  '120 formulas that define macros': { text: () => Array.from({ length: 120 }, (_, i) => `第 ${i + 1} 式 $${macros(i)}$`).join('\n\n'), allSource: true },
};

interface Figures {
  longest: number;
  total: number;
  count: number;
}

/** Runs `drive` on the page and reads back the long tasks (ms) while it ran and the answer settled. */
async function longTasks(drive: 'finished' | 'streamed', text: string): Promise<Figures> {
  await page.evaluate(() => window.__panel!.set({ messages: [], phase: 'idle' }));
  return page.evaluate(
    async ({ answer, mode }) => {
      const tasks: number[] = [];
      const observer = new PerformanceObserver((list) => {
        for (const entry of list.getEntries()) tasks.push(Math.round(entry.duration));
      });
      observer.observe({ type: 'longtask' });
      const frame = () => new Promise((ok) => requestAnimationFrame(ok));
      await frame();
      if (mode === 'streamed') await window.__panel!.streamAnswer('请给出结果', answer, 1_000);
      else
        window.__panel!.set({
          messages: [
            { id: 'cost_user', role: 'user', text: '请给出结果', state: 'complete', citations: [] },
            { id: 'cost_answer', role: 'assistant', text: answer, state: 'complete', citations: [] },
          ],
        });
      // a long answer is drawn over several frames: wait until it is whole
      const started = performance.now();
      const whole = () => document.querySelector('article[data-role="assistant"][data-state="complete"]') !== null && document.querySelector('[data-drawing="true"]') === null;
      while (!whole() && performance.now() - started < 60_000) await frame();
      for (let i = 0; i < 4; i += 1) await frame();
      await new Promise((ok) => setTimeout(ok, 300));
      observer.disconnect();
      return { longest: Math.max(0, ...tasks), total: tasks.reduce((a, b) => a + b, 0), count: tasks.length };
    },
    { answer: text, mode: drive },
  );
}

test.each(Object.keys(ANSWERS).flatMap((name) => (['finished', 'streamed'] as const).map((mode) => [name, mode] as const)))(
  '%s, %s: drawn in bounded tasks, math within the answer\'s allowance, every formula on the page',
  async (name, mode) => {
    const answer = ANSWERS[name];
    const text = answer.text();
    // past this size an answer is plain text anyway: these must be drawn as Markdown
    expect(text.length).toBeLessThanOrEqual(MAX_MARKDOWN_ANSWER_CHARACTERS);
    const figures = await longTasks(mode, text);
    console.log(`math cost · ${name}, ${mode} (${text.length} characters): longest task ${figures.longest} ms, ${figures.count} long tasks, ${figures.total} ms in all`);
    const article = page.locator('article[data-role="assistant"]').last();
    expect(await article.getAttribute('data-state')).toBe('complete');
    expect(await article.locator('[data-drawing="true"]').count()).toBe(0);
    expect(await article.locator('[data-vrel-math-waiting]').count()).toBe(0);
    const source = await article.locator('[data-vrel-math-source]').allTextContents();
    const drawn = await article.locator('.katex-mathml annotation').allTextContents();
    if (answer.allSource) {
      expect(drawn).toHaveLength(0);
      expect(source.join('').length).toBeGreaterThan(text.length * 0.8);
    } else if (answer.everyFormula !== undefined) {
      expect(drawn).toHaveLength(answer.everyFormula);
      expect(source).toHaveLength(0);
    } else {
      // the first formulas are drawn; what is past the answer's allowance is there as its source
      expect(drawn.length).toBeGreaterThan(0);
      expect(drawn.join('').length).toBeLessThanOrEqual(MATH_CHARACTERS_PER_ANSWER);
      expect(drawn.join('').length + source.join('').length).toBeGreaterThan(text.length * 0.8);
    }
    if (name.includes('footnotes')) {
      expect(await article.locator('section[data-footnotes] li').count()).toBe(8);
      expect(await article.locator('sup > [data-chat-link]').count()).toBeGreaterThanOrEqual(8);
    }
    expect(figures.longest).toBeLessThan(LONGEST_TASK_MS);
  },
  300_000,
);
