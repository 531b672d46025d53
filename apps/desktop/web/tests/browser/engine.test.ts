// The real engine in Debian's chromium: fixture documents render to ready
// with pages, nothing leaves the app origin, and a save hands DOCX bytes to
// the host call.
import { join } from 'node:path';
import { describe, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { enginePageDir, useEnginePage } from './engine-page/build';
import { zipText } from '../engine/zip';

const corpus = docxCorpus();
const screenshotPath = process.env.ENGINE_SCREENSHOT ?? join(enginePageDir, 'rendered.png');

const engine = useEnginePage(corpus, (corpus) => ({ '/fixtures/': corpus }));

describe.each(['par-known-paragraphs.docx', 'tbl-2x2-table.docx', 'having-images.docx', 'comments-rich-para.docx'])('%s', (name) => {
  test('renders to ready with pages and saves DOCX bytes', async () => {
    const { page } = engine.session;
    await page.goto(`${engine.served.origin}/index.html`);
    await page.evaluate(([url, file]) => window.engineTest.open(url, file), [`/fixtures/${name}`, name]);
    await page.waitForFunction(() => window.engineTest.state?.status !== 'loading' && (window.engineTest.state?.totalPages ?? 0) > 0, null, {
      timeout: 60_000,
    });
    const state = await page.evaluate(() => window.engineTest.state!);
    expect(state.status).toBe('ready');
    expect(state.error).toBeNull();
    expect(state.totalPages).toBeGreaterThan(0);

    if (name === 'par-known-paragraphs.docx') await page.screenshot({ path: screenshotPath });

    await page.evaluate(() => window.engineTest.save());
    const saves = await page.evaluate(() => window.engineTest.saves);
    expect(saves).toHaveLength(1);
    expect(saves[0]).toMatchObject({ isBytes: true, head: 'PK' });
    expect(saves[0].headers).toMatchObject({
      'x-vrel-session-id': '00000000-0000-4000-8000-000000000001',
      'x-vrel-base-fingerprint': 'f'.repeat(64),
      'content-type': 'application/octet-stream',
    });
    const custom = zipText(new Uint8Array(Buffer.from(saves[0].base64, 'base64')), 'docProps/custom.xml') ?? '';
    expect(custom).toMatch(/name="SuperdocVersion"[^>]*>\s*<vt:lpwstr>1\.45\.0-vrel\.29<\/vt:lpwstr>/);
    expect(engine.session.outsideRequests).toEqual([]);
  });
});

test('a document the engine cannot serialise is not saved and stays open', async () => {
  const { page } = engine.session;
  const name = 'par-known-paragraphs.docx';
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(([url, file]) => window.engineTest.open(url, file), [`/fixtures/${name}`, name]);
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready', null, { timeout: 60_000 });
  // the engine then reports the failure and answers the file as it was opened
  await page.evaluate(() => window.engineTest.breakNextExport());
  const outcome = await page.evaluate(() =>
    window.engineTest.save().then(
      () => 'saved',
      (error: Error) => error.message,
    ),
  );
  // the user reads what became of the change, not the engine's words
  const failed = '保存失败：无法生成要写入的文档。文件没有写入，更改仍保留在打开的文档中，可以撤销。';
  expect(outcome).toBe(failed);
  const after = await page.evaluate(() => ({ saves: window.engineTest.saves, state: window.engineTest.state! }));
  expect(after.saves).toEqual([]);
  expect(after.state).toMatchObject({ status: 'ready', saving: false, error: failed });
  expect(engine.session.outsideRequests).toEqual([]);
});
