// A Chinese document as its reader sees it, on the engine page in chromium:
// each document font drawn in the installed family the Chinese font map
// chose for it (through every slot a run names its East Asian font in), a
// search that paints its matches without moving a line, and a page that
// says what it is in Chinese.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import { allSlots, chineseDocument, installedFamilies, openGenerated as openOnPage, run, type SystemFontFace } from './chinese-documents';
import type { FontDiagnostics } from '../../documents/fontMapping';

const corpus = docxCorpus();
const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-chinese-view-'));

// Each paragraph names its font in another way; its text begins with a marker
// of its own so the test finds its painted runs.
const FONT_CASES = [
  { marker: '甲一', family: '宋体', fonts: allSlots('宋体') },
  { marker: '甲二', family: '黑体', fonts: allSlots('黑体') },
  { marker: '甲三', family: '仿宋_GB2312', fonts: allSlots('仿宋_GB2312') },
  { marker: '甲四', family: '方正小标宋简体', fonts: allSlots('方正小标宋简体') },
  { marker: '甲五', family: '宋体', fonts: '<w:rFonts w:ascii="Times New Roman" w:eastAsia="宋体" w:hAnsi="Times New Roman"/>' },
  { marker: '甲六', family: '黑体', fonts: '<w:rFonts w:hint="eastAsia" w:ascii="Times New Roman" w:eastAsia="黑体" w:hAnsi="Times New Roman"/>' },
  { marker: '甲七', family: '宋体', fonts: '<w:rFonts w:asciiTheme="minorHAnsi" w:eastAsiaTheme="minorEastAsia" w:hAnsiTheme="minorHAnsi"/>' },
  { marker: '甲八', family: '黑体', style: 'Heading' },
  { marker: '甲九', family: '宋体' },
] as const;

const fontParagraph = (c: (typeof FONT_CASES)[number]) =>
  `<w:p>${'style' in c ? `<w:pPr><w:pStyle w:val="${c.style}"/></w:pPr>` : ''}${run(`${c.marker}合同双方应当按照约定全面履行自己的义务。`, 'fonts' in c ? c.fonts : '')}</w:p>`;

const CLAUSE = '承租方逾期支付租金的，每逾期一日，应按未付租金的千分之三向出租方支付违约金；逾期超过三十日的，出租方有权解除合同，并要求承租方承担违约责任。';
const SEARCH_BODY =
  Array.from({ length: 3 }, (_, i) => `<w:p><w:pPr><w:ind w:firstLineChars="200" w:firstLine="480"/></w:pPr>${run(`第${i + 1}条 ${CLAUSE}${CLAUSE}`)}</w:p>`).join('');

const DOCUMENTS: Record<string, Uint8Array> = {
  'fonts.docx': chineseDocument(FONT_CASES.map(fontParagraph).join('')),
  'search.docx': chineseDocument(SEARCH_BODY),
};

const engine = useEnginePage(corpus, () => {
  for (const [name, bytes] of Object.entries(DOCUMENTS)) writeFileSync(join(documentsDir, name), bytes);
  return { '/generated/': documentsDir };
});

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

const openGenerated = (name: string, systemFonts: readonly SystemFontFace[]) => openOnPage(engine, name, systemFonts);

// The computed font family of the painted element holding each marker's text.
const paintedFamilies = (markers: readonly string[]) =>
  engine.session.page.evaluate((markers) => {
    const found: Record<string, string> = {};
    const walker = document.createTreeWalker(document.querySelector('.superdoc-page')!.parentElement!, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const marker = markers.find((m) => node!.textContent?.startsWith(m));
      if (marker && !(marker in found)) found[marker] = getComputedStyle(node.parentElement!).fontFamily;
    }
    return found;
  }, markers);

describe('the Chinese font map reaches the painted runs', () => {
  test('with the installed families, every run of a mapped document font is drawn in its mapped family', async () => {
    await openGenerated('fonts.docx', installedFamilies());
    const families = await paintedFamilies(FONT_CASES.map((c) => c.marker));
    const expected: Record<string, string> = { 宋体: 'Noto Serif CJK SC', 黑体: 'Noto Sans CJK SC', 仿宋_GB2312: 'Noto Serif CJK SC', 方正小标宋简体: 'Noto Serif CJK SC' };
    const drawn = FONT_CASES.map((c) => [c.marker, families[c.marker]?.includes(expected[c.family]) ? expected[c.family] : families[c.marker]]);
    expect(Object.fromEntries(drawn)).toEqual(Object.fromEntries(FONT_CASES.map((c) => [c.marker, expected[c.family]])));
    // The font report still calls a mapped family what it is: a visual substitute, drawn and loaded.
    const diagnostics = (await engine.session.page.evaluate(() => window.engineTest.state!.fontDiagnostics!)) as FontDiagnostics;
    for (const family of Object.keys(expected)) {
      expect(diagnostics.resolutions.find((r) => r.requestedFamily === family), family).toMatchObject({ renderedFamily: expected[family], fidelity: 'visual-substitute' });
      expect(diagnostics.missingFonts, family).not.toContain(family);
    }
  });

  test('without the Noto families nothing maps: each run keeps its document font', async () => {
    await openGenerated('fonts.docx', [{ family: 'DejaVu Sans', weight: 400, style: 'normal' }]);
    const families = await paintedFamilies(FONT_CASES.map((c) => c.marker));
    for (const c of FONT_CASES) {
      expect(families[c.marker], c.marker).toContain(c.family);
      expect(families[c.marker], c.marker).not.toContain('Noto');
    }
  });
});

// Each painted line: its text and where it stands, in whole pixels.
const paintedLines = () =>
  engine.session.page.evaluate(() =>
    [...document.querySelectorAll<HTMLElement>('.superdoc-page .superdoc-line')].map((line) => {
      const box = line.getBoundingClientRect();
      return `${Math.round(box.left)},${Math.round(box.top)} ${line.textContent}`;
    }),
  );

const search = async (query: string) => {
  const { page } = engine.session;
  await page.evaluate((q) => (window as unknown as { controller: { search(q: string): void; clearSearch(): void } }).controller[q ? 'search' : 'clearSearch'](q), query);
  await page.waitForFunction((q) => window.engineTest.state?.searchQuery === q && !window.engineTest.state.searchPending, query, { timeout: 30_000 });
  // The highlights are painted over the text (or gone) a frame after the search's answer.
  await page.waitForFunction((q) => (CSS.highlights.get('superdoc-search-match')?.size ?? 0) + (CSS.highlights.get('superdoc-active-search-match')?.size ?? 0) > 0 === (q !== ''), query, { timeout: 30_000 });
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
};

describe('a search paints over the text and moves none of it', () => {
  test('the lines of indented paragraphs break at the same places, at the same pixels, with and without highlights', async () => {
    await openGenerated('search.docx', installedFamilies());
    const before = await paintedLines();
    expect(before.length).toBeGreaterThan(6);
    await search('违约');
    expect(await engine.session.page.evaluate(() => window.engineTest.state!.searchTotal)).toBe(12);
    expect(await paintedLines()).toEqual(before);
    // Stepping to a match selects it, and still moves nothing.
    const { page } = engine.session;
    await page.evaluate(() => (window as unknown as { controller: { moveSearch(step: number): void } }).controller.moveSearch(1));
    await page.waitForFunction(() => window.engineTest.state?.searchIndex === 0, null, { timeout: 30_000 });
    await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
    expect(await paintedLines()).toEqual(before);
    await search('');
    expect(await paintedLines()).toEqual(before);
  });
});

describe('the page says what it is, in Chinese', () => {
  test('the document element has a Chinese accessible label that calls it read-only', async () => {
    await openGenerated('search.docx', installedFamilies());
    // The engine's document element, the one assistive technology reads as the document.
    const documents = await engine.session.page.evaluate(() =>
      [...document.querySelectorAll('[role="document"], [role="textbox"]')].map((element) => ({ label: element.getAttribute('aria-label'), readOnly: element.getAttribute('aria-readonly') })),
    );
    expect(documents).toEqual([{ label: '文档内容（只读）', readOnly: 'true' }]);
  });
});
