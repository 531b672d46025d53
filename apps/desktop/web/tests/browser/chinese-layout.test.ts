// Chinese pages laid out as a Chinese word processor lays them out, on the
// engine page in chromium with the installed families: a first-line indent
// shortens the first line only and an indent in characters is drawn; a
// justified line spreads its slack over the gaps between its characters (a
// distributed one, its last line too); the document grid fixes the line
// pitch and, on a grid of characters, the characters of a line; a quarter of
// a character stands between Chinese text and Latin letters or digits unless
// the paragraph turns it off; table text stays inside its rows; and the
// Chinese, Japanese and Korean list labels are drawn as Word counts them.
// Every figure is in whole pixels: 小四 text is 16 px, 五号 text 14 px.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import {
  AUTO_SPACE_CASES,
  AUTO_SPACE_PAIRS,
  AUTO_SPACE_TEXT,
  INDENT_CASES,
  JUSTIFY_CASES,
  LEVEL_TEXTS,
  LIST_LABELS,
  LIST_VALUES,
  chineseDocument,
  chineseLayoutDocuments,
  filler,
  fonts,
  paragraph,
  run,
  table,
} from '../../../../../bench/engine/chinese-documents.mjs';

const corpus = docxCorpus();
const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-chinese-layout-'));

const DOCUMENTS: Record<string, Uint8Array> = {
  ...chineseLayoutDocuments(),
  // The template's line grid, but table text off it: the document does not ask for it there.
  'table-off-grid.docx': chineseDocument(table([['序号', '项目名称'], ['一', '房屋租金'], ['二', '物业管理费']], { rPr: fonts('宋体', '宋体') }) + paragraph('', run('表后文字', fonts('宋体'))), {
    compat: '<w:useFELayout/>',
  }),
};

const engine = useEnginePage(corpus, () => {
  for (const [name, bytes] of Object.entries(DOCUMENTS)) writeFileSync(join(documentsDir, name), bytes);
  return { '/generated/': documentsDir };
});

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

/** The families this machine has installed, as the host lists them (one face each is enough here). */
function installedFamilies(): { family: string; weight: number; style: string }[] {
  const out = execFileSync('fc-list', ['--format', '%{family[0]}\n'], { encoding: 'utf8' });
  return [...new Set(out.split('\n').map((line) => line.trim()).filter(Boolean))].map((family) => ({ family, weight: 400, style: 'normal' }));
}

async function open(name: string) {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(
    ([file, fonts]) => {
      window.engineTest.systemFonts = fonts as unknown[];
      void window.engineTest.open(`/generated/${file}`, file as string);
    },
    [name, installedFamilies()] as const,
  );
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && (window.engineTest.state?.totalPages ?? 0) > 0, null, { timeout: 90_000 });
  await page.waitForFunction(() => document.querySelectorAll('.superdoc-page').length === window.engineTest.state?.totalPages, null, { timeout: 30_000 });
  await page.evaluate(() => document.fonts.ready.then(() => undefined));
  await page.evaluate(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done))));
}

interface Glyph {
  ch: string;
  left: number;
  right: number;
  top: number;
  bottom: number;
}
interface PaintedLine {
  page: number;
  text: string;
  /** The painted label of a list paragraph's first line. */
  label: string;
  top: number;
  /** Where the page's inside (within its border) starts. */
  pageLeft: number;
  glyphs: Glyph[];
}

// Every painted line, page by page, with the box of each of its characters
// (fractions kept here, rounded where compared).
const paintedLines = (): Promise<PaintedLine[]> =>
  engine.session.page.evaluate(() => {
    const pages = [...document.querySelectorAll<HTMLElement>('.superdoc-page')];
    return [...document.querySelectorAll<HTMLElement>('.superdoc-page .superdoc-line')].map((line) => {
      const page = line.closest<HTMLElement>('.superdoc-page')!;
      const glyphs: Glyph[] = [];
      const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
      for (let node = walker.nextNode(); node; node = walker.nextNode()) {
        if (node.parentElement?.closest('.superdoc-list-marker, .superdoc-tab')) continue;
        const text = node.textContent ?? '';
        for (let at = 0; at < text.length; at += 1) {
          const range = document.createRange();
          range.setStart(node, at);
          range.setEnd(node, at + 1);
          const box = range.getBoundingClientRect();
          glyphs.push({ ch: text[at], left: box.left, right: box.right, top: box.top, bottom: box.bottom });
        }
      }
      return {
        page: pages.indexOf(page),
        text: glyphs.map((g) => g.ch).join(''),
        label: line.querySelector('.superdoc-paragraph-marker')?.textContent ?? '',
        top: line.getBoundingClientRect().top,
        pageLeft: page.getBoundingClientRect().left + page.clientLeft,
        glyphs,
      };
    });
  });

// A4 with Word's Chinese margins: the text area starts 120 px (1800 twips) in and is 553.73 px wide.
const MARGIN = 120;
const TEXT_WIDTH = (11906 - 3600) / 15;
const SMALL_FOUR = 16;

/** Where a line's first character starts and its last Chinese character's ink ends (one em after it starts), from the margin. */
const startOf = (line: PaintedLine) => Math.round(line.glyphs[0].left - line.pageLeft - MARGIN);
const endOf = (line: PaintedLine, size = SMALL_FOUR) => Math.round(line.glyphs[line.glyphs.length - 1].left + size - line.pageLeft - MARGIN);
/** The advances from each character to the next on a line. */
const advances = (line: PaintedLine) => line.glyphs.slice(1).map((g, i) => g.left - line.glyphs[i].left);

/** The distance from each line's top to the next one's, on one page. */
const pitches = (lines: PaintedLine[]) => lines.slice(1).map((line, i) => line.top - lines[i].top);

/** The lines of each paragraph in turn, given how many characters each paragraph holds. */
function paragraphsOf(lines: PaintedLine[], sizes: number[]): PaintedLine[][] {
  const out: PaintedLine[][] = [];
  let at = 0;
  for (const size of sizes) {
    const own: PaintedLine[] = [];
    let count = 0;
    while (count < size && at < lines.length) {
      own.push(lines[at]);
      count += lines[at].text.length;
      at += 1;
    }
    out.push(own);
  }
  return out;
}

describe('an indent shortens only the lines it is for, and an indent in characters is drawn', () => {
  const FULL = 34; // 小四 characters that fit 553.73 px
  test('first-line, left, hanging and right indents, in twips and in characters, left-aligned and justified', async () => {
    await open('indent.docx');
    const lines = await paintedLines();
    const paragraphs = paragraphsOf(lines, INDENT_CASES.map(() => 160));
    const shape = (own: PaintedLine[]) => own.map((line) => `${startOf(line)}:${line.text.length}`);
    const byKey = Object.fromEntries(INDENT_CASES.map((c, i) => [c.key, paragraphs[i]]));
    // Two characters in on the first line, every later line full: 32 + 34 + 34 + 34 + 26.
    const firstLine = ['32:32', `0:${FULL}`, `0:${FULL}`, `0:${FULL}`, '0:26'];
    for (const key of ['firstLine-left', 'firstLine-both', 'firstLineChars-left', 'firstLineChars-both']) expect(shape(byKey[key]), key).toEqual(firstLine);
    // The left indent in characters wins over the 1000 twips beside it.
    expect(shape(byKey.leftChars), 'leftChars').toEqual(['32:32', '32:32', '32:32', '32:32', '32:32']);
    expect(shape(byKey.hangingChars), 'hangingChars').toEqual([`0:${FULL}`, '32:32', '32:32', '32:32', '32:30']);
    expect(shape(byKey.rightChars), 'rightChars').toEqual(['0:31', '0:31', '0:31', '0:31', '0:31', '0:5']);
    // Left-aligned full lines end within a character of the right margin, justified ones at it.
    for (const key of ['firstLine-left', 'firstLineChars-left']) {
      for (const line of byKey[key].slice(0, -1)) expect(TEXT_WIDTH - endOf(line), key).toBeLessThan(SMALL_FOUR);
    }
    for (const key of ['firstLine-both', 'firstLineChars-both']) {
      expect(byKey[key].slice(0, -1).map((line) => endOf(line)), key).toEqual(byKey[key].slice(0, -1).map(() => Math.round(TEXT_WIDTH)));
    }
    // Every paragraph keeps the line height of its Chinese face (1.45 em), the hanging one too.
    for (const c of INDENT_CASES) expect([...new Set(pitches(byKey[c.key]).map(Math.round))], c.key).toEqual([23]);
    // Three characters in from the right margin.
    for (const line of byKey.rightChars.slice(0, -1)) expect(endOf(line)).toBeLessThanOrEqual(Math.round(TEXT_WIDTH - 3 * SMALL_FOUR));
  });
});

describe('a justified line spreads its slack between its characters', () => {
  test('a line cut short by a Latin word moved whole ends at the margin, its characters evenly spaced, its space not holding the slack', async () => {
    await open('justify.docx');
    const lines = await paintedLines();
    const first = lines[0];
    expect(first.text).toBe(`${filler(12)} ${filler(16)}`);
    expect(lines[1].text.startsWith('Internationalization')).toBe(true);
    expect(endOf(first)).toBe(Math.round(TEXT_WIDTH));
    // The next line, the Latin word and the Chinese text after it (and the space between them), ends at the margin too.
    expect(endOf(lines[1])).toBe(Math.round(TEXT_WIDTH));
    const chinese = advances(first).filter((_, i) => first.glyphs[i].ch !== ' ' && first.glyphs[i + 1].ch !== ' ');
    // 28 characters and a space in 553.73 px: about 3.6 px more than a character between each two.
    expect(Math.max(...chinese) - Math.min(...chinese)).toBeLessThan(1);
    expect(Math.min(...chinese)).toBeGreaterThan(SMALL_FOUR + 3);
    const space = first.glyphs.find((g) => g.ch === ' ')!;
    expect(space.right - space.left).toBeLessThan(SMALL_FOUR);
  });

  test('a distributed paragraph spreads its last line from margin to margin; a justified one leaves its last line as it is', async () => {
    await open('justify.docx');
    const lines = await paintedLines();
    const [distributed, justified] = lines.slice(-2);
    expect(distributed.text).toBe(JUSTIFY_CASES[1].text);
    expect([startOf(distributed), endOf(distributed)]).toEqual([0, Math.round(TEXT_WIDTH)]);
    const steps = advances(distributed);
    expect(Math.max(...steps) - Math.min(...steps)).toBeLessThan(1);
    expect(justified.text).toBe(JUSTIFY_CASES[2].text);
    expect([startOf(justified), endOf(justified)]).toEqual([0, 10 * SMALL_FOUR]);
  });
});

const near = (values: number[], expected: number) => values.every((value) => Math.abs(value - expected) < 1);

describe('the document grid fixes the line pitch and the characters of a line', () => {
  // Word's Chinese template: a line every 15.6 pt (20.8 px) in 930.5 px of A4 page.
  const PITCH = 312 / 15;

  test('a page of 五号 text on the template grid holds 44 lines, one pitch apart', async () => {
    await open('grid-page.docx');
    const lines = (await paintedLines()).filter((line) => line.page === 0);
    expect(lines.length).toBe(44);
    expect(near(pitches(lines), PITCH), pitches(lines).join(' ')).toBe(true);
  });

  test('三号 text takes two pitches a line, 1.5 times spacing one and a half, an exact height its own; a paragraph off the grid its font’s', async () => {
    await open('grid-lines.docx');
    const lines = await paintedLines();
    const [large, oneAndHalf, exact, onGrid, offGrid] = paragraphsOf(lines, [60, 120, 120, 160, 160]);
    expect(near(pitches(large), 2 * PITCH), pitches(large).join(' ')).toBe(true);
    expect(near(pitches(oneAndHalf), 1.5 * PITCH), pitches(oneAndHalf).join(' ')).toBe(true);
    expect(near(pitches(exact), 400 / 15), pitches(exact).join(' ')).toBe(true);
    // The same text off the grid: lines as tall as the Noto CJK face holds 五号 text (1.45 em), short of the pitch.
    expect(near(pitches(onGrid), PITCH), pitches(onGrid).join(' ')).toBe(true);
    expect(pitches(offGrid).every((step) => step > 19.5 && step < PITCH - 0.5), pitches(offGrid).join(' ')).toBe(true);
  });

  test('a contract of a title and 48 lines of text on the template grid takes two pages', async () => {
    await open('grid-contract.docx');
    expect(await engine.session.page.evaluate(() => window.engineTest.state?.totalPages)).toBe(2);
    const lines = await paintedLines();
    expect(lines.filter((line) => line.page === 0).length).toBe(43);
  });

  test('the official-document layout: 22 lines of 28 characters a page, the first line indented two', async () => {
    await open('official.docx');
    const lines = await paintedLines();
    const first = lines.filter((line) => line.page === 0);
    expect(first.map((line) => line.text.length)).toEqual([26, ...Array.from({ length: 21 }, () => 28)]);
    expect(near(pitches(first), 579 / 15), pitches(first).join(' ')).toBe(true);
    // Each line ends at the right margin (26 mm in): its 28 cells fill the text area.
    const inkEnd = (line: PaintedLine) => line.glyphs[line.glyphs.length - 1].left + 64 / 3 - line.pageLeft;
    for (const line of first) expect(Math.abs(inkEnd(line) - (11906 - 1474) / 15), line.text).toBeLessThan(1);
    expect(lines.filter((line) => line.page === 1).map((line) => line.text.length)).toEqual([28]);
  });
});

describe('a quarter of a character between Chinese text and Latin letters or digits', () => {
  test('on by default, off with the paragraph settings, digits alone where only letters are turned off', async () => {
    await open('autospace.docx');
    const lines = await paintedLines();
    expect(lines.map((line) => line.text)).toEqual(AUTO_SPACE_CASES.map(() => AUTO_SPACE_TEXT));
    const byKey = Object.fromEntries(AUTO_SPACE_CASES.map((c, i) => [c.key, lines[i]]));
    // How far each pair's second character stands from its first.
    const advance = (line: PaintedLine, pair: string) => {
      const at = line.text.indexOf(pair);
      return line.glyphs[at + 1].left - line.glyphs[at].left;
    };
    const extra = (key: string) => AUTO_SPACE_PAIRS.map(({ pair }) => Math.round(advance(byKey[key], pair) - advance(byKey.off, pair)));
    expect(extra('default')).toEqual(AUTO_SPACE_PAIRS.map(() => SMALL_FOUR / 4));
    expect(extra('digits-only')).toEqual(AUTO_SPACE_PAIRS.map(({ kind }) => (kind === 'digits' ? SMALL_FOUR / 4 : 0)));
    // No space inside the Latin word or the number.
    const word = byKey.default.text.indexOf('ISO9001');
    expect(advances(byKey.default).slice(word, word + 6).map(Math.round)).toEqual(advances(byKey.off).slice(word, word + 6).map(Math.round));
  });
});

describe('table text stays inside its rows', () => {
  // Each painted character's box and the box of the cell (its row's height) that holds it.
  const glyphsAndRows = () =>
    engine.session.page.evaluate(() =>
      [...document.querySelectorAll<HTMLElement>('.superdoc-table-fragment .superdoc-line')].flatMap((line) => {
        let cell: HTMLElement = line;
        while (cell.parentElement && !cell.parentElement.classList.contains('superdoc-table-fragment')) cell = cell.parentElement;
        const row = cell.getBoundingClientRect();
        const range = document.createRange();
        range.selectNodeContents(line);
        return [...range.getClientRects()].map((glyph) => ({ text: line.textContent ?? '', top: glyph.top - row.top, bottom: row.bottom - glyph.bottom, rowHeight: row.height }));
      }),
    );

  test('the same table in a section without a grid and in one on the template grid: rows of its font’s height, then of the pitch', async () => {
    await open('table-sections.docx');
    const boxes = await glyphsAndRows();
    const rows = boxes.filter((box) => box.text === '序号').map((box) => Math.round(box.rowHeight * 10) / 10);
    expect([...new Set(rows)]).toEqual([20, 20.8]);
  });

  test.each([
    ['on the template grid, which table text keeps to', 'table-grid.docx', 312 / 15],
    ['without a grid', 'table-nogrid.docx', 0],
    ['on a grid that table text does not keep to', 'table-off-grid.docx', 0],
  ])('%s: every glyph box inside its row box', async (_label, name, pitch) => {
    await open(name);
    const boxes = await glyphsAndRows();
    expect(boxes.length).toBeGreaterThan(8);
    // The row's top border is drawn inside the row and moves its text down by its width (0.67 px here).
    const BORDER = 2 / 3;
    for (const box of boxes) {
      expect(box.top, box.text).toBeGreaterThanOrEqual(-0.01);
      expect(box.bottom, box.text).toBeGreaterThanOrEqual(-BORDER - 0.34);
    }
    // A one-line row is one grid pitch tall on the grid, and as tall as its 五号 text (1.45 em of the Noto CJK faces) off it.
    const oneLine = boxes.find((box) => box.text === '序号')!;
    if (pitch) expect(Math.round(oneLine.rowHeight)).toBe(Math.round(pitch));
    else expect(Math.round(oneLine.rowHeight)).toBe(20);
  });
});

describe('Chinese, Japanese and Korean list labels', () => {
  test('each number format at 1, 10, 11, 20 and 101, in the level texts contracts use', async () => {
    await open('lists.docx');
    const lines = await paintedLines();
    const drawn = Object.fromEntries(lines.map((line) => [line.text, line.label]));
    const expected = Object.fromEntries(
      Object.entries(LIST_LABELS).flatMap(([format, labels], f) => LIST_VALUES.map((value, v) => [`${format}${value}`, LEVEL_TEXTS[f % LEVEL_TEXTS.length].replace('%1', labels[v])])),
    );
    expect(Object.fromEntries(Object.keys(expected).map((key) => [key, drawn[key]]))).toEqual(expected);
  });
});
