// The assistant panel in Debian's chromium, on a bare page that lays it out
// like a document view and drives it with a scripted controller
// (tests/browser/assistant-panel-page): resizing by pointer and keys, a
// streamed answer with math, a change preview and the receipt.
import { createServer, type Server } from 'node:http';
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import type { Page } from 'playwright-core';
import { afterAll, beforeAll, expect, test } from 'vitest';
import { buildTestPage, launchPage, serveDirectory, settledBox, type BrowserSession, type Served } from './harness';

const outDir = resolve(__dirname, '__screenshots__');
const STORAGE_KEY = 'vrel-office.ai-panel-size.v2';

let served: Served;
let session: BrowserSession;
let page: Page;
// A loopback server an answer's link and image point at: it must see nothing.
let probe: Server;
let probeOrigin = '';
const probeRequests: string[] = [];

beforeAll(async () => {
  mkdirSync(outDir, { recursive: true });
  served = await serveDirectory(await buildTestPage(resolve(__dirname, 'assistant-panel-page'), 'assistant-panel-page'));
  probe = createServer((req, res) => {
    probeRequests.push(req.url ?? '');
    res.writeHead(404).end();
  });
  await new Promise<void>((ok) => probe.listen(0, '127.0.0.1', ok));
  const address = probe.address();
  if (!address || typeof address === 'string') throw new Error('no probe address');
  probeOrigin = `http://127.0.0.1:${address.port}`;
  session = await launchPage({ width: 1280, height: 800 });
  page = session.page;
  await page.goto(`${served.origin}/index.html`);
  await page.waitForFunction(() => typeof window.__panel?.set === 'function');
});

afterAll(async () => {
  await session?.close();
  await served?.close();
  await new Promise((ok) => probe?.close(ok));
});

const panel = () => page.getByRole('complementary', { name: '文档助手' });
// The panel's box once its entrance has ended, in whole pixels.
const box = () => settledBox(panel());
const stored = () => page.evaluate((key) => JSON.parse(localStorage.getItem(key) ?? 'null'), STORAGE_KEY);
const rootMark = () => page.evaluate(() => document.documentElement.getAttribute('data-ai-panel-resize'));

async function dragBy(name: string, dx: number, dy: number, check?: () => Promise<void>) {
  const handle = page.getByLabel(name, { exact: true });
  const b = await settledBox(handle);
  const x = b.x + b.width / 2;
  const y = b.y + b.height / 2;
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.move(x + dx / 2, y + dy / 2, { steps: 3 });
  await page.mouse.move(x + dx, y + dy, { steps: 3 });
  await check?.();
  await page.mouse.up();
}

test('pointer and key resizing, anchored at the lower right, clamped to the view', async () => {
  await page.evaluate((key) => localStorage.removeItem(key), STORAGE_KEY);
  const start = await box();
  expect([start.width, start.height]).toEqual([320, 620]);
  // 8 px from the right and bottom of the view.
  expect(1280 - start.right).toBe(8);
  expect(800 - start.bottom).toBe(8);

  await dragBy('调整文档助手宽度', -100, 0, async () => {
    expect(await rootMark()).toBe('width');
    expect(await stored()).toBeNull();
    expect(await page.evaluate(() => getComputedStyle(document.body).cursor)).toBe('ew-resize');
  });
  expect(await rootMark()).toBeNull();
  let now = await box();
  expect(now.width).toBe(420);
  expect(now.right).toBe(1272);
  expect(await stored()).toEqual({ width: 420, height: 620 });

  await dragBy('调整文档助手高度', 0, -5000);
  now = await box();
  // The view is 800 high: less the 40 px toolbar and 16 px.
  expect(now.height).toBe(744);
  expect(now.bottom).toBe(792);

  await dragBy('同时调整文档助手宽度和高度；双击恢复默认大小', -5000, 5000);
  now = await box();
  expect([now.width, now.height]).toEqual([680, 360]);
  expect(await stored()).toEqual({ width: 680, height: 360 });

  await page.getByRole('separator', { name: '调整文档助手高度' }).focus();
  await page.keyboard.press('Shift+ArrowUp');
  expect((await box()).height).toBe(392);
  expect(await stored()).toEqual({ width: 680, height: 392 });
  await page.getByRole('separator', { name: '调整文档助手宽度' }).focus();
  await page.keyboard.press('ArrowRight');
  expect((await box()).width).toBe(664);

  await page.getByRole('button', { name: '同时调整文档助手宽度和高度；双击恢复默认大小' }).dblclick();
  now = await box();
  expect([now.width, now.height]).toEqual([320, 620]);
  expect(await stored()).toEqual({ width: 320, height: 620 });
});

test('a narrow window: stored size limited by the view, tighter offsets', async () => {
  await page.evaluate((key) => localStorage.setItem(key, JSON.stringify({ width: 680, height: 900 })), STORAGE_KEY);
  // The window never gets narrower than 640 px.
  await page.setViewportSize({ width: 660, height: 700 });
  await page.reload();
  await page.waitForFunction(() => typeof window.__panel?.set === 'function');
  const b = await box();
  // Below 680 px: 6 px offsets and 12 px margins.
  expect(660 - b.right).toBe(6);
  expect(700 - b.bottom).toBe(6);
  expect(b.width).toBe(648);
  expect(b.height).toBe(700 - 40 - 12);
  // A drag starts from what is shown, not from the stored 680.
  await dragBy('调整文档助手宽度', 40, 0);
  expect((await box()).width).toBe(608);
  await page.setViewportSize({ width: 1280, height: 800 });
  await page.evaluate((key) => localStorage.removeItem(key), STORAGE_KEY);
  await page.reload();
  await page.waitForFunction(() => typeof window.__panel?.set === 'function');
});

function answerWithMath(origin: string): string {
  return [
    '## 计算结果',
    '',
    '根据题意，圆的面积为 $S = \\pi r^2$，当 $r = 3$ 时：',
    '',
    '$$S = \\pi \\times 3^2 = 9\\pi \\approx 28.27$$',
    '',
    '1. 先求半径',
    '2. 再代入公式',
    '',
    '| 半径 | 面积 |',
    '| --- | --- |',
    '| 1 | $\\pi$ |',
    '| 3 | $9\\pi$ |',
    '',
    '很长的公式：',
    '',
    '$$' + Array.from({ length: 40 }, (_, i) => `a_{${i}}x^{${i}}`).join(' + ') + '$$',
    '',
    `<b>粗体</b>与<img src="${origin}/raw.png">，[来源](${origin}/link) 和 ![示意图](${origin}/image.png)。`,
  ].join('\n');
}

test('a streamed answer with math: cursor while streaming, then Markdown and KaTeX with its fonts, nothing fetched', async () => {
  const answer = answerWithMath(probeOrigin);
  const streaming = page.evaluate((text) => window.__panel!.streamAnswer('圆的面积是多少？', text, 12), answer);
  await page.locator('[data-agent-stream-cursor="true"]').waitFor({ timeout: 10_000 });
  expect(await page.getByRole('button', { name: '停止生成' }).isEnabled()).toBe(true);
  await streaming;
  const article = page.locator('article[data-role="assistant"]').last();
  expect(await article.getAttribute('data-state')).toBe('complete');
  expect(await article.locator('[data-agent-stream-cursor]').count()).toBe(0);
  expect(await article.locator('h2').textContent()).toBe('计算结果');
  expect(await article.locator('ol > li').count()).toBe(2);
  expect(await article.locator('[data-chat-table] table td').count()).toBe(4);
  expect(await article.locator('[data-vrel-math="display"]').count()).toBe(2);
  expect(await article.locator('[data-vrel-math="inline"]').count()).toBeGreaterThanOrEqual(4);
  expect(await article.locator('a, img, b, script').count()).toBe(0);
  expect(await article.locator('[data-chat-link]').getAttribute('title')).toBe(`${probeOrigin}/link`);
  await expect.poll(() => article.textContent()).toContain('图片：示意图');

  // KaTeX lays formulas out with its own fonts, served with the page.
  await page.evaluate(() => document.fonts.ready);
  const fonts = await page.evaluate(() => [...document.fonts].filter((f) => f.family.replace(/"/g, '').startsWith('KaTeX') && f.status === 'loaded').map((f) => f.family.replace(/"/g, '')));
  expect(fonts).toEqual(expect.arrayContaining(['KaTeX_Main', 'KaTeX_Math']));
  // Struts keep their height: an inline formula is as tall as its text at least.
  const inlineHeight = await article.locator('[data-vrel-math="inline"] .katex').first().evaluate((e) => e.getBoundingClientRect().height);
  expect(inlineHeight).toBeGreaterThan(10);
  // A long formula scrolls inside its own box; the conversation does not scroll sideways.
  const wide = await article.locator('[data-vrel-math="display"]').last().evaluate((e) => ({ scroll: e.scrollWidth, client: e.clientWidth }));
  expect(wide.scroll).toBeGreaterThan(wide.client);
  const list = await panel().locator('[aria-live="polite"]').evaluate((e) => ({ scroll: e.scrollWidth, client: e.clientWidth }));
  expect(list.scroll).toBeLessThanOrEqual(list.client);
  expect(probeRequests).toEqual([]);
  expect(session.outsideRequests).toEqual([]);
});

test('while streaming, the cursor follows the last words on their line', async () => {
  await page.evaluate(() => {
    const messages = window.__panel!.state().messages;
    window.__panel!.set({
      phase: 'generating',
      messages: [...messages, { id: 'streaming_1', role: 'assistant', text: '第一段。\n\n第二段正在生成，公式 $x^2$ 之后', state: 'streaming', citations: [] }],
    });
  });
  const article = page.locator('article[data-role="assistant"][data-state="streaming"]');
  const cursor = article.locator('[data-agent-stream-cursor="true"]');
  await cursor.waitFor();
  const last = article.locator('p').last();
  const [c, p] = [await settledBox(cursor), await settledBox(last)];
  // On the paragraph's (last) line, just after its text.
  expect(c.y + c.height / 2).toBeGreaterThan(p.y);
  expect(c.y + c.height / 2).toBeLessThan(p.y + p.height + 2);
  expect(c.x).toBeGreaterThan(p.x);
  await page.screenshot({ path: resolve(outDir, 'assistant-panel-streaming.png') });
  await page.evaluate(() => {
    window.__panel!.set({ phase: 'idle', messages: window.__panel!.state().messages.filter((m) => m.id !== 'streaming_1') });
  });
});

test('a preview card and the receipt; screenshots at 1280 and 680 px', async () => {
  await page.evaluate(() =>
    window.__panel!.set({
      activeContextLabel: '第 3 段',
      pendingAction: {
        actionId: 'document_action_1',
        summary: '把第 3 段改写得更简洁',
        changeCount: 1,
        preconditionCount: 1,
        riskReasons: ['改写会合并两段'],
        changes: [
          {
            id: 'change_2_op1',
            kind: 'replace',
            label: '改写文字',
            target: '第 3 段',
            matchCount: 1,
            hunks: [{ id: 'hunk_2_1', before: '本季度的销售额相较于上一季度而言有了比较明显的增长。', after: '本季度销售额明显增长。' }],
            contextText: [],
            parameters: [{ path: 'args.text', value: '本季度销售额明显增长。' }],
            structure: { mode: 'paragraphs', beforeBlockCount: 2, afterBlockCount: 1, changed: true },
          },
        ],
      },
    }),
  );
  const preview = page.getByRole('region', { name: '文档修改预览' });
  await preview.waitFor();
  expect(await preview.locator('[data-hunk-side="before"]').textContent()).toContain('比较明显的增长');
  expect(await preview.getByText('1 项校验通过').count()).toBe(1);
  await page.screenshot({ path: resolve(outDir, 'assistant-panel-1280.png') });
  await preview.getByRole('button', { name: '应用修改' }).click();
  expect(await page.evaluate(() => window.__panel!.calls.slice(-1))).toEqual(['confirmPendingAction']);

  await page.evaluate(() =>
    window.__panel!.set({
      pendingAction: null,
      latestAction: { actionId: 'document_action_1', summary: '把第 3 段改写得更简洁', verificationLabel: '已验证 1 项操作', undone: false },
    }),
  );
  const receipt = page.getByRole('region', { name: '最近一次文档修改' });
  expect(await receipt.textContent()).toContain('已应用把第 3 段改写得更简洁（已验证 1 项操作）');
  await receipt.getByRole('button', { name: '撤销' }).click();
  expect(await page.evaluate(() => window.__panel!.calls.slice(-1))).toEqual(['undoLatestAction']);

  await page.setViewportSize({ width: 680, height: 800 });
  const b = await box();
  expect(680 - b.right).toBe(8);
  await page.screenshot({ path: resolve(outDir, 'assistant-panel-680.png') });
  await page.setViewportSize({ width: 660, height: 800 });
  await page.screenshot({ path: resolve(outDir, 'assistant-panel-660.png') });
  await page.setViewportSize({ width: 1280, height: 800 });
});

test('closing the panel hides it; the composer sends on Enter', async () => {
  await page.getByRole('textbox', { name: '向文档助手提问或提出修改要求' }).fill('总结全文');
  await page.keyboard.press('Enter');
  expect(await page.evaluate(() => window.__panel!.calls.slice(-1))).toEqual(['send:总结全文']);
  await page.getByRole('button', { name: '关闭文档助手' }).click();
  expect(await panel().count()).toBe(0);
});
