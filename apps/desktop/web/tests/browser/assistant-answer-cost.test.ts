// What one answer may cost the page, in Debian's chromium on the assistant
// panel's bare page: answers built to be slow (deeply nested fractions and
// roots, a megabyte of inline marks, half-megabyte paragraphs) are drawn, and
// the page's long tasks while they are are read back. The figures are printed
// for the record; the checks are on what is drawn and on a bound generous
// enough for a busy machine (speed targets live in bench/).
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { buildTestPage, launchPage, serveDirectory, type BrowserSession, type Served } from './harness';

let served: Served;
let session: BrowserSession;
let page: Page;

beforeAll(async () => {
  served = await serveDirectory(await buildTestPage(resolve(__dirname, 'assistant-panel-page'), 'assistant-panel-page'));
  session = await launchPage({ width: 1280, height: 800 });
  page = session.page;
  await page.goto(`${served.origin}/index.html`);
  await page.waitForFunction(() => typeof window.__panel?.set === 'function');
});

afterAll(async () => {
  await session?.close();
  await served?.close();
});

const nested = (open: string, depth: number) => `$$${open.repeat(depth)}x${'}'.repeat(depth)}$$`;

// Each answer with the form it must be drawn in.
const ANSWERS: Record<string, { text: () => string; form: string }> = {
  'deep \\frac nesting': { text: () => `分式如下：\n\n${nested('\\frac{1}{1+', 400)}\n\n以上。`, form: 'pre > code[data-vrel-math-source]' },
  'deep \\sqrt nesting': { text: () => `根式如下：\n\n${nested('\\sqrt{2+', 400)}\n\n以上。`, form: 'pre > code[data-vrel-math-source]' },
  'a megabyte of inline marks': { text: () => Array.from({ length: 26_000 }, (_, i) => `**加粗 ${i}** _斜体_ \`代码\` ~~删除~~`).join('\n\n'), form: '[data-plain-answer="chunked"]' },
  // two paragraphs of 525 KB of UTF-8 each
  'half-megabyte paragraphs': { text: () => Array.from({ length: 2 }, (_, i) => `第 ${i + 1} 段：${'交付期限以合同为准，'.repeat(17_500)}`).join('\n\n'), form: '[data-plain-answer="chunked"]' },
};

/** Draws one completed answer; the page's long tasks (ms) while it does. */
async function draw(text: string): Promise<{ longest: number; total: number; tasks: number[] }> {
  await page.evaluate(() => window.__panel!.set({ messages: [] }));
  return page.evaluate(async (answer) => {
    const tasks: number[] = [];
    const observer = new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) tasks.push(Math.round(entry.duration));
    });
    observer.observe({ type: 'longtask' });
    const frame = () => new Promise((ok) => requestAnimationFrame(ok));
    await frame();
    window.__panel!.set({
      messages: [
        { id: 'cost_user', role: 'user', text: '请给出结果', state: 'complete', citations: [] },
        { id: 'cost_answer', role: 'assistant', text: answer, state: 'complete', citations: [] },
      ],
    });
    for (let i = 0; i < 4; i += 1) await frame();
    await new Promise((ok) => setTimeout(ok, 300));
    observer.disconnect();
    return { longest: Math.max(0, ...tasks), total: tasks.reduce((a, b) => a + b, 0), tasks };
  }, text);
}

test.each(Object.keys(ANSWERS))('%s: drawn without holding the page', async (name) => {
  const text = ANSWERS[name].text();
  const figures = await draw(text);
  console.log(`answer cost · ${name} (${text.length} characters): longest task ${figures.longest} ms, ${figures.tasks.length} long tasks, ${figures.total} ms in all`);
  const article = page.locator('article[data-role="assistant"]').last();
  expect(await article.getAttribute('data-state')).toBe('complete');
  expect(await article.locator(ANSWERS[name].form).count()).toBeGreaterThan(0);
  // the whole answer's words are on the page, in one form or another
  const shown = await article.textContent();
  expect(shown?.length ?? 0).toBeGreaterThan(Math.min(text.length, 100_000) / 2);
  // generous: a machine shared by several builds, not a speed target
  expect(figures.longest).toBeLessThan(5_000);
}, 300_000);
