// East Asian line breaking on the painted page, in chromium: no line starts
// with a closing mark and none ends with an opening mark, wherever the mark
// falls; East Asian text split into runs still fills its lines; Latin words
// still break only at spaces, also inside East Asian text (at a word's
// edges, never within it, unless it alone is wider than a line); a paragraph
// or a document that sets its own rule is drawn by it; justified lines keep
// the same breaks.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import { docxPackage } from '../docxPackage';

const corpus = docxCorpus();
const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-east-asian-lines-'));

const t = (text: string) => `<w:r><w:t xml:space="preserve">${text}</w:t></w:r>`;
const KINSOKU_OFF = '<w:pPr><w:kinsoku w:val="0"/></w:pPr>';
const JUSTIFIED = '<w:pPr><w:jc w:val="both"/></w:pPr>';

// Marks that may not start a line, in full-width and half-width forms, small kana and the prolonged sound mark.
const CLOSING = ['。', '，', '、', '；', '：', '？', '！', '）', '》', '」', '』', '】', '〉', '”', '’', '．', '｡', '､', '｣', ')', ',', 'ー', 'っ', 'ャ'];
const OPENING = ['（', '《', '「', '『', '【', '〈', '“', '‘', '｢', '('];
const FILL = '根据本合同的约定双方应当按照诚实信用原则全面履行各自的义务并承担相应的法律责任';
const filler = (length: number) => FILL.repeat(Math.ceil(length / FILL.length)).slice(0, length);
// Prefix lengths from well inside the first line to well past its end, so the
// mark falls at every place a line can end (about 40 characters of 12 px text fill a letter page's line).
const PREFIXES = Array.from({ length: 56 }, (_, i) => 16 + i);

/** Paragraphs whose mark follows a prefix of each length: in one run, as a run of its own, and at the head of the next run. */
function markParagraphs(marks: string[], pPr = '', opening = false): string {
  return PREFIXES.map((length, i) => {
    const mark = marks[i % marks.length];
    const prefix = filler(length);
    const rest = opening ? `合同条款${'」'}${filler(30)}` : filler(30);
    const shapes = [
      t(`${prefix}${mark}${rest}`),
      `${t(prefix)}${t(mark)}${t(rest)}`,
      `${t(prefix)}${t(`${mark}${rest}`)}`,
    ];
    return shapes.map((runs) => `<w:p>${pPr}${runs}</w:p>`).join('');
  }).join('');
}

const LATIN = 'The parties agree that this contract 合同 shall be governed by the laws of the place where it was signed, and any dispute arising from it shall be settled by negotiation first.';
// Latin words and numbers inside East Asian text without spaces, each after a
// prefix of every length around the end of the first line, so that it falls at
// every place a line can end: in one run, and at the head of the next run
// (shorter than a line); every other one followed by a closing mark.
const EMBEDDED = ['Microsoft', '2026', 'ISO-9001', 'SuperDoc', 'v1.45.0', '(GmbH)'];
const EMBEDDED_PREFIXES = Array.from({ length: 12 }, (_, i) => 32 + i);
const embedded = EMBEDDED.flatMap((word, w) =>
  EMBEDDED_PREFIXES.map((length, i) => ({ prefix: filler(length), word, rest: `${(w + i) % 2 ? CLOSING[i % CLOSING.length] : ''}${filler(20)}` })),
);
// A Latin word wider than a whole line, inside East Asian text: it still breaks.
const TOO_LONG = `使用${'Antidisestablishmentarianism'.repeat(5)}软件的许可`;
const mixedParagraphs = () =>
  embedded
    .map(({ prefix, word, rest }) =>
      [t(`${prefix}${word}${rest}`), `${t(prefix)}${t(`${word}${rest}`)}`]
        .map((runs) => `<w:p>${runs}</w:p>`)
        .join(''),
    )
    .join('') + `<w:p>${t(TOO_LONG)}</w:p>`;

const DOCUMENTS: Record<string, Uint8Array> = {
  'mixed.docx': docxPackage(mixedParagraphs()),
  'closing.docx': docxPackage(markParagraphs(CLOSING)),
  'opening.docx': docxPackage(markParagraphs(OPENING, '', true)),
  // The same, justified: spreading a line's slack between its characters moves no mark across a line end.
  'closing-justified.docx': docxPackage(markParagraphs(CLOSING, JUSTIFIED)),
  'opening-justified.docx': docxPackage(markParagraphs(OPENING, JUSTIFIED, true)),
  'latin.docx': docxPackage(PREFIXES.slice(0, 20).map((length) => `<w:p>${t(`${filler(length)} ${LATIN}`)}</w:p>`).join('')),
  // A paragraph of one run, whose first line shows how many characters a line holds; then one of short runs, each
  // shorter than a line, none with a mark in it, every other one coloured so that no two runs are one.
  'short-runs.docx': docxPackage(
    `<w:p>${t(filler(120))}</w:p><w:p>${Array.from({ length: 40 }, (_, i) => (i % 2 ? t(filler(7)).replace('<w:r>', '<w:r><w:rPr><w:color w:val="1F4E79"/></w:rPr>') : t(filler(7)))).join('')}</w:p>`,
  ),
  'kinsoku-off.docx': docxPackage(markParagraphs(['。'], KINSOKU_OFF)),
  // The document's own list of characters that may not start a line names 的 (a character of the filler text) and no marks.
  'own-list.docx': docxPackage(markParagraphs(['，']), { settings: '<w:noLineBreaksBefore w:lang="zh-CN" w:val="的"/>' }),
};

const screenshotDir = resolve(__dirname, '__screenshots__');
mkdirSync(screenshotDir, { recursive: true });

const engine = useEnginePage(corpus, () => {
  for (const [name, bytes] of Object.entries(DOCUMENTS)) writeFileSync(join(documentsDir, name), bytes);
  return { '/generated/': documentsDir };
});

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

/**
 * The text of every painted line, page by page in reading order. The engine
 * paints only the pages near the view, so the view steps through the
 * document and each page's lines are taken once, when it is painted.
 */
async function paintedLines(name: string): Promise<string[]> {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate((file) => void window.engineTest.open(`/generated/${file}`, file), name);
  await page.waitForFunction(() => window.engineTest.state?.status !== 'loading' && (window.engineTest.state?.totalPages ?? 0) > 0, null, { timeout: 90_000 });
  await page.waitForFunction(() => document.querySelector('.superdoc-page[data-page-index] .superdoc-line') !== null, null, { timeout: 30_000 });
  expect(await page.evaluate(() => window.engineTest.state?.status)).toBe('ready');
  const total = await page.evaluate(() => window.engineTest.state!.totalPages);
  const pages = await page.evaluate(async (total) => {
    const taken = new Map<number, string[]>();
    const take = () => {
      for (const painted of document.querySelectorAll<HTMLElement>('.superdoc-page[data-page-index]')) {
        const index = Number(painted.dataset.pageIndex);
        if (!taken.has(index)) taken.set(index, [...painted.querySelectorAll('.superdoc-line')].map((line) => line.textContent ?? ''));
      }
    };
    let scroller = document.querySelector<HTMLElement>('.superdoc-page')!.parentElement;
    while (scroller && !(scroller.scrollHeight > scroller.clientHeight && /auto|scroll/.test(getComputedStyle(scroller).overflowY))) scroller = scroller.parentElement;
    const view = scroller ?? (document.scrollingElement as HTMLElement);
    const frame = () => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)));
    take();
    for (let step = 0; taken.size < total && step < total * 4; step += 1) {
      view.scrollTop += view.clientHeight;
      for (let wait = 0, before = taken.size; wait < 20 && taken.size === before; wait += 1) {
        await frame();
        take();
      }
    }
    view.scrollTop = 0;
    return [...taken.entries()].sort(([a], [b]) => a - b).map(([, lines]) => lines);
  }, total);
  expect(pages.length).toBe(total);
  return pages.flat();
}

const startingWith = (lines: string[], marks: string[]) => lines.filter((line) => marks.includes([...line][0]));
const endingWith = (lines: string[], marks: string[]) => lines.filter((line) => marks.includes([...line.trimEnd()].at(-1)!));

describe('East Asian line breaking', () => {
  test.each([
    ['', 'closing.docx'],
    [', justified', 'closing-justified.docx'],
  ])('no painted line starts with a closing mark, wherever the mark falls%s', async (_label, name) => {
    const lines = await paintedLines(name);
    // Every paragraph wraps, most onto a second line.
    expect(lines.length).toBeGreaterThan(PREFIXES.length * 3 * 2 - 1);
    expect(startingWith(lines, CLOSING)).toEqual([]);
    // The text is all there, in order: the marks were moved, not dropped.
    expect(lines.join('')).toBe(
      PREFIXES.map((length, i) => `${filler(length)}${CLOSING[i % CLOSING.length]}${filler(30)}`.repeat(3)).join(''),
    );
  });

  test.each([
    ['', 'opening.docx'],
    [', justified', 'opening-justified.docx'],
  ])('no painted line ends with an opening mark, wherever the mark falls%s', async (_label, name) => {
    const lines = await paintedLines(name);
    expect(endingWith(lines, OPENING)).toEqual([]);
    expect(startingWith(lines, CLOSING)).toEqual([]);
  });

  test('a run of East Asian text that does not fit breaks between its characters, filling the line', async () => {
    const lines = await paintedLines('short-runs.docx');
    const full = [...lines[0]].length;
    const first = lines.findIndex((_, i) => lines.slice(0, i).join('').length === 120);
    const runs = lines.slice(first);
    expect(runs.join('')).toBe(Array.from({ length: 40 }, () => filler(7)).join(''));
    expect(runs.length).toBeGreaterThan(3);
    expect(runs.slice(0, -1).map((line) => [...line].length)).toEqual(runs.slice(0, -1).map(() => full));
  });

  test('Latin words still break only at spaces', async () => {
    const lines = await paintedLines('latin.docx');
    const words = new Set(LATIN.split(' '));
    const broken = lines
      .map((line) => line.trim().split(/\s+/))
      .filter((tokens) => tokens.some((token) => /[A-Za-z]/.test(token) && !words.has(token)));
    expect(broken).toEqual([]);
  });

  test('a Latin word or number inside East Asian text breaks only at its edges, unless it is wider than a line', async () => {
    const lines = await paintedLines('mixed.docx');
    await engine.session.page.screenshot({ path: resolve(screenshotDir, 'east-asian-mixed-latin.png') });
    const latin = /[A-Za-z0-9().-]/;
    const split = lines.slice(1).flatMap((line, i) =>
      latin.test(lines[i].trimEnd().at(-1) ?? '') && latin.test(line[0] ?? '') ? [`${lines[i]} | ${line}`] : [],
    );
    const tooLong = split.filter((pair) => pair.includes('Antidis'));
    expect(split.filter((pair) => !tooLong.includes(pair))).toEqual([]);
    expect(tooLong.length).toBeGreaterThan(0);
    expect(startingWith(lines, CLOSING)).toEqual([]);
    // The text is all there, in order.
    expect(lines.join('')).toBe(
      embedded.map(({ prefix, word, rest }) => `${prefix}${word}${rest}`.repeat(2)).join('') + TOO_LONG,
    );
  });

  test('a paragraph that turns East Asian line breaking off is broken anywhere', async () => {
    const lines = await paintedLines('kinsoku-off.docx');
    expect(startingWith(lines, ['。']).length).toBeGreaterThan(0);
  });

  test("the document's own list of marks replaces the usual one", async () => {
    const lines = await paintedLines('own-list.docx');
    expect(startingWith(lines, ['的'])).toEqual([]);
    expect(startingWith(lines, ['，']).length).toBeGreaterThan(0);
  });
});
