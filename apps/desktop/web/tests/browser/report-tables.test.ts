// A report exported by a reporting tool (tables in the header, the footer and
// every row of the body's one table), on real pages in chromium: every word of
// the body is drawn, in order, on as many pages as its rows need, under a
// header kept inside the page and above the footer, and a save writes the
// body, the header and the footer back whole.
import { afterAll, describe, expect, test } from 'vitest';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { zipEntries } from '../engine/zip';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import { reportDocument, type ReportDocument } from './report-document';

const reports: Record<string, ReportDocument> = {
  'report.docx': reportDocument(),
  'report-unbroken.docx': reportDocument({ unbroken: true }),
};
let folder: string | undefined;

const engine = useEnginePage(docxCorpus(), () => {
  folder = mkdtempSync(join(tmpdir(), 'vrel-report-'));
  for (const [name, report] of Object.entries(reports)) writeFileSync(join(folder, name), report.bytes);
  return { '/reports/': folder };
});

afterAll(() => {
  if (folder) rmSync(folder, { recursive: true, force: true });
});

/** What a part holds: tables, rows, cells, pictures and its text's words. */
function inventory(xml: string) {
  const count = (pattern: RegExp) => (xml.match(pattern) ?? []).length;
  const text = [...xml.matchAll(/<w:t(?:\s[^>]*)?>([^<]*)<\/w:t>/g)].map((match) => match[1]).join(' ');
  return { tables: count(/<w:tbl>/g), rows: count(/<w:tr[\s>]/g), cells: count(/<w:tc>/g), pictures: count(/<pic:pic[\s>]/g), words: text.split(/\s+/).filter(Boolean) };
}

describe.each(Object.keys(reports))('%s', (name) => {
  const report = reports[name];

  test('every word of the body is drawn in order, each page under the header and above the footer', async () => {
    const { page } = engine.session;
    await page.goto(`${engine.served.origin}/index.html`);
    await page.evaluate(([url, file]) => window.engineTest.open(url, file), [`/reports/${name}`, name]);
    await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && (window.engineTest.state?.totalPages ?? 0) > 0, null, { timeout: 60_000 });
    const total = await page.evaluate(() => window.engineTest.state!.totalPages);
    await page.waitForFunction((count) => document.querySelectorAll('.superdoc-page').length === count, total, { timeout: 30_000 });

    const drawn = await page.evaluate(() =>
      [...document.querySelectorAll('.superdoc-page')].map((sheet) => {
        const box = sheet.getBoundingClientRect();
        const region = (selector: string) => {
          const found = sheet.querySelector(selector);
          const rect = found?.getBoundingClientRect();
          return { text: found?.textContent ?? '', right: rect ? rect.right - box.left : 0, bottom: rect ? rect.bottom - box.top : 0, top: rect ? rect.top - box.top : 0 };
        };
        const body = [...sheet.querySelectorAll('.superdoc-line')].filter((line) => !line.closest('.superdoc-page-header, .superdoc-page-footer'));
        const bodyBoxes = body.map((line) => line.getBoundingClientRect());
        return {
          width: box.width,
          header: region('.superdoc-page-header'),
          footer: region('.superdoc-page-footer'),
          body: body.map((line) => line.textContent ?? '').join(' '),
          bodyTop: Math.min(...bodyBoxes.map((rect) => rect.top - box.top)),
          bodyBottom: Math.max(...bodyBoxes.map((rect) => rect.bottom - box.top)),
        };
      }),
    );
    // the row taller than a page goes on over pages (LibreOffice lays out seven)
    expect(drawn.length).toBeGreaterThanOrEqual(6);
    // the long word is broken over lines: compare the text without its spaces
    const squeeze = (text: string) => text.replace(/\s+/g, '');
    expect(squeeze(drawn.map((sheet) => sheet.body).join(''))).toBe(squeeze(report.words.join('')));
    for (const [index, sheet] of drawn.entries()) {
      expect(sheet.body, `page ${index + 1} has body text`).not.toBe('');
      expect(sheet.header.text).toContain(report.title);
      expect(sheet.header.right, `page ${index + 1}: the header inside the page`).toBeLessThanOrEqual(sheet.width);
      expect(sheet.footer.text).toContain(report.printed);
      expect(sheet.bodyTop).toBeGreaterThanOrEqual(sheet.header.bottom - 1);
      expect(sheet.bodyBottom).toBeLessThanOrEqual(sheet.footer.top + 1);
    }
  });

  test('a save writes the body, the header and the footer back whole', async () => {
    const { page } = engine.session;
    await page.goto(`${engine.served.origin}/index.html`);
    await page.evaluate(([url, file]) => window.engineTest.open(url, file), [`/reports/${name}`, name]);
    await page.waitForFunction(() => window.engineTest.state?.status === 'ready', null, { timeout: 60_000 });
    await page.evaluate(() => window.engineTest.save());
    const saves = await page.evaluate(() => window.engineTest.saves);
    expect(saves).toHaveLength(1);
    const saved = zipEntries(new Uint8Array(Buffer.from(saves[0].base64, 'base64')));
    const source = zipEntries(new Uint8Array(report.bytes));
    const text = (entries: Map<string, Uint8Array>, part: string) => new TextDecoder().decode(entries.get(part) ?? new Uint8Array());
    const body = inventory(text(saved, 'word/document.xml'));
    expect(body).toEqual(inventory(text(source, 'word/document.xml')));
    expect(body.words).toEqual(report.words);
    // the header and the footer keep their tables, their text and the logo
    const parts = (entries: Map<string, Uint8Array>, kind: 'header' | 'footer') =>
      [...entries.keys()].filter((part) => new RegExp(`^word/${kind}\\d*\\.xml$`).test(part)).map((part) => inventory(text(entries, part)));
    for (const kind of ['header', 'footer'] as const) expect(parts(saved, kind)).toEqual(parts(source, kind));
    expect([...saved.keys()].some((part) => part.startsWith('word/media/'))).toBe(true);
  });
});
