// Constructs the painted pages used to leave out, on the engine page in
// chromium: what counts is the text a reader can see, inside its page and not
// clipped away by a cell or a page, and where it stands.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import { docxPackage } from '../docxPackage';

const corpus = docxCorpus();
const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-constructs-'));

const t = (text: string) => `<w:r><w:t xml:space="preserve">${text}</w:t></w:r>`;
const p = (text: string) => `<w:p>${t(text)}</w:p>`;
const border = (side: string) => `<w:${side} w:val="single" w:sz="4" w:space="0" w:color="000000"/>`;
const grid = (...widths: number[]) =>
  `<w:tblPr><w:tblW w:w="0" w:type="auto"/><w:tblBorders>${['top', 'left', 'bottom', 'right', 'insideH', 'insideV'].map(border).join('')}</w:tblBorders></w:tblPr>` +
  `<w:tblGrid>${widths.map((w) => `<w:gridCol w:w="${w}"/>`).join('')}</w:tblGrid>`;
const cell = (width: number, content: string) => `<w:tc><w:tcPr><w:tcW w:w="${width}" w:type="dxa"/></w:tcPr>${content}</w:tc>`;
const NESTED_LINES = 160;
const nestedLine = (i: number) => `Nested line ${i} of the innermost table.`;

/** A body that is one table whose left cell holds a table holding a table with the text: taller than two pages. */
function nestedTablesBody(): string {
  const text = Array.from({ length: NESTED_LINES }, (_, i) => p(nestedLine(i))).join('');
  const innermost = `<w:tbl>${grid(5000)}<w:tr>${cell(5000, text)}</w:tr></w:tbl>`;
  const middle = `<w:tbl>${grid(5600)}<w:tr>${cell(5600, `${innermost}<w:p/>`)}</w:tr></w:tbl>`;
  return `<w:tbl>${grid(6200, 3000)}<w:tr>${cell(6200, `${middle}<w:p/>`)}${cell(3000, p('Outer right cell'))}</w:tr></w:tbl>`;
}

// A body of nothing but its section properties, which reference a header and a footer.
const SECTION_WITH_FOOTER =
  '<w:sectPr><w:headerReference w:type="default" r:id="rId1"/><w:footerReference w:type="default" r:id="rId7"/>' +
  '<w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>';

const SECTION_WITH_HEADER =
  '<w:sectPr><w:headerReference w:type="default" r:id="rId1"/><w:pgSz w:w="12240" w:h="15840"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440" w:header="720" w:footer="720" w:gutter="0"/></w:sectPr>';

const ruby = (guide: string, base: string) =>
  `<w:r><w:rPr><w:sz w:val="28"/></w:rPr><w:ruby><w:rubyPr><w:hps w:val="14"/><w:hpsRaise w:val="26"/><w:hpsBaseText w:val="28"/><w:lid w:val="ja-JP"/></w:rubyPr>` +
  `<w:rt><w:r><w:rPr><w:sz w:val="14"/></w:rPr><w:t>${guide}</w:t></w:r></w:rt><w:rubyBase><w:r><w:rPr><w:sz w:val="28"/></w:rPr><w:t>${base}</w:t></w:r></w:rubyBase></w:ruby></w:r>`;

const checkBox = (state: string) =>
  `<w:r><w:fldChar w:fldCharType="begin"><w:ffData><w:name w:val="Check1"/><w:enabled/><w:checkBox><w:sizeAuto/>${state}</w:checkBox></w:ffData></w:fldChar></w:r>` +
  '<w:r><w:instrText xml:space="preserve"> FORMCHECKBOX </w:instrText></w:r><w:r><w:fldChar w:fldCharType="end"/></w:r>';
const TICKED = '<w:default w:val="0"/><w:checked/>';
const UNTICKED = '<w:default w:val="0"/>';

const FIRST_CELL_WORDS = Array.from({ length: 24 }, (_, row) => `Row ${row} words of the outer table.`);
/** A body that is one table whose first cell begins with a table; most of the text is in the rows below. */
function nestedFirstBody(): string {
  const nested = `<w:tbl>${grid(2500, 2500)}<w:tr>${cell(2500, p('Nested first'))}${cell(2500, p('Nested second'))}</w:tr></w:tbl>`;
  const rows = FIRST_CELL_WORDS.map((text) => `<w:tr>${cell(6200, p(text))}${cell(3000, p('Right'))}</w:tr>`).join('');
  return `<w:tbl>${grid(6200, 3000)}<w:tr>${cell(6200, `${nested}${p('Below the nested table')}`)}${cell(3000, p('Outer right cell'))}</w:tr>${rows}</w:tbl>`;
}

const DOCUMENTS: Record<string, Uint8Array> = {
  'check-boxes.docx': docxPackage(`<w:p>${t('Agreed ')}${checkBox(TICKED)}${t(' Declined ')}${checkBox(UNTICKED)}${t(' Default ticked ')}${checkBox('<w:default w:val="1"/>')}</w:p>`),
  'nested-first.docx': docxPackage(nestedFirstBody(), { header: p('Header of the table body'), section: SECTION_WITH_HEADER }),
  'nested-tables.docx': docxPackage(nestedTablesBody()),
  'ruby.docx': docxPackage(`${p('The line above the ruby.')}<w:p>${t('Capital: ')}${ruby('とうきょう', '東京')}${t(' river: ')}${ruby('かわ', '川')}</w:p>`),
  'section-only.docx': docxPackage('', { section: SECTION_WITH_FOOTER, header: p('Header of the empty body'), footer: p('Footer of the empty body') }),
};

const engine = useEnginePage(corpus, () => {
  for (const [name, bytes] of Object.entries(DOCUMENTS)) writeFileSync(join(documentsDir, name), bytes);
  return { '/generated/': documentsDir };
});

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

interface SeenText {
  text: string;
  /** Box in page coordinates and the computed font size of the text's element. */
  x: number;
  y: number;
  bottom: number;
  fontSize: number;
}

// Every piece of text on each painted page that can be seen: inside the page
// and inside every box on the way up that clips its content.
const VISIBLE_TEXT = () =>
  [...document.querySelectorAll<HTMLElement>('.superdoc-page')].map((page) => {
    const pageBox = page.getBoundingClientRect();
    const seen: SeenText[] = [];
    const walker = document.createTreeWalker(page, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent ?? '';
      if (!text.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const box = range.getBoundingClientRect();
      if (box.width === 0 || box.height === 0) continue;
      const x = box.left + box.width / 2;
      const y = box.top + box.height / 2;
      let visible = true;
      for (let element = node.parentElement; element && visible; element = element === page ? null : element.parentElement) {
        const style = getComputedStyle(element);
        if (style.visibility === 'hidden' || style.display === 'none' || Number(style.opacity) === 0) visible = false;
        else if (element === page || style.overflowX !== 'visible' || style.overflowY !== 'visible') {
          const clip = element.getBoundingClientRect();
          visible = x >= clip.left && x <= clip.right && y >= clip.top && y <= clip.bottom;
        }
      }
      if (visible) {
        seen.push({
          text,
          x: Math.round(box.left - pageBox.left),
          y: Math.round(box.top - pageBox.top),
          bottom: Math.round(box.bottom - pageBox.top),
          fontSize: Math.round(parseFloat(getComputedStyle(node.parentElement!).fontSize)),
        });
      }
    }
    return seen;
  });

async function openGenerated(name: string) {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate((file) => void window.engineTest.open(`/generated/${file}`, file), name);
  await page.waitForFunction(() => window.engineTest.state?.status !== 'loading' && (window.engineTest.state?.totalPages ?? 0) > 0, null, { timeout: 90_000 });
  // The layout reports its page count before the last pages are painted.
  await page.waitForFunction(() => document.querySelectorAll('.superdoc-page').length === window.engineTest.state?.totalPages, null, { timeout: 30_000 });
  const state = await page.evaluate(() => window.engineTest.state!);
  const pages = await page.evaluate(VISIBLE_TEXT);
  return { state, pages, text: pages.map((seen) => seen.map((piece) => piece.text).join('')) };
}

describe('a body of nested tables', () => {
  test('every line of the innermost table is seen once, the rows going on over the pages they need', async () => {
    const { state, text } = await openGenerated('nested-tables.docx');
    expect(state).toMatchObject({ status: 'ready', error: null });
    // 160 lines of the innermost table fill more than two letter pages.
    expect(state.totalPages).toBeGreaterThanOrEqual(3);
    const all = text.join('\n');
    const missing = Array.from({ length: NESTED_LINES }, (_, i) => nestedLine(i)).filter((line) => all.split(line).length !== 2);
    expect(missing).toEqual([]);
    expect(all).toContain('Outer right cell');
  });
});

describe('a body that is one table whose first cell begins with a table', () => {
  test('the whole table is drawn under the header, the nested table first', async () => {
    const { state, text } = await openGenerated('nested-first.docx');
    expect(state).toMatchObject({ status: 'ready', error: null });
    const all = text.join('\n');
    expect(all).toContain('Header of the table body');
    const expected = ['Nested first', 'Nested second', 'Below the nested table', 'Outer right cell', ...FIRST_CELL_WORDS];
    expect(expected.filter((words) => all.split(words).length !== 2)).toEqual([]);
    expect(all.indexOf('Nested first')).toBeLessThan(all.indexOf('Below the nested table'));
  });
});

describe('legacy check-box form fields', () => {
  test('are drawn as ticked or empty boxes in their place', async () => {
    const { state, text } = await openGenerated('check-boxes.docx');
    expect(state).toMatchObject({ status: 'ready', error: null });
    expect(text[0]).toContain('Agreed ☒ Declined ☐ Default ticked ☒');
  });
});

describe('a body of only its section properties', () => {
  test('draws one page, with the header at its head and the footer at its foot', async () => {
    const { state, pages } = await openGenerated('section-only.docx');
    expect(state).toMatchObject({ status: 'ready', error: null, totalPages: 1 });
    expect(pages).toHaveLength(1);
    const header = pages[0].find((piece) => piece.text.includes('Header of the empty body'));
    const footer = pages[0].find((piece) => piece.text.includes('Footer of the empty body'));
    // A letter page is 1056 px high at 96 px per inch; header and footer stand half an inch from its edges.
    expect(header?.y).toBeLessThan(200);
    expect(footer?.bottom).toBeGreaterThan(856);
  });
});

describe('ruby', () => {
  test('the guide text stands above its base text, smaller, clear of the line above', async () => {
    const { state, text } = await openGenerated('ruby.docx');
    expect(state).toMatchObject({ status: 'ready', error: null });
    expect(text[0]).toContain('Capital: 東京 river: 川');
    const guides = await engine.session.page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('.superdoc-page [data-ruby-text]')].map((base) => {
        const guide = getComputedStyle(base, '::before');
        const box = base.getBoundingClientRect();
        const above = [...document.querySelectorAll<HTMLElement>('.superdoc-page span')].find((span) => span.textContent === 'The line above the ruby.');
        return {
          base: base.textContent,
          guide: guide.content,
          position: guide.position,
          baseSize: parseFloat(getComputedStyle(base).fontSize),
          guideSize: parseFloat(guide.fontSize),
          // The guide's box sits on the base's top edge.
          guideTop: Math.round(box.top - parseFloat(guide.height)),
          guideBottomFromBase: Math.round(parseFloat(guide.bottom) - box.height),
          lineAboveBottom: Math.round(above?.getBoundingClientRect().bottom ?? Infinity),
        };
      }),
    );
    expect(guides.map(({ base, guide }) => [base, guide])).toEqual([
      ['東京', '"とうきょう"'],
      ['川', '"かわ"'],
    ]);
    for (const guide of guides) {
      expect(guide.position).toBe('absolute');
      expect(guide.guideBottomFromBase).toBe(0);
      // 7 pt over 14 pt, the sizes the ruby asks for.
      expect(guide.guideSize).toBeLessThan(guide.baseSize * 0.6);
      expect(guide.guideTop).toBeGreaterThanOrEqual(guide.lineAboveBottom);
    }
  });
});
