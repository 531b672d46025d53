// Every character of a run in the run's font for its kind, on the engine
// page in chromium: Latin letters and digits beside Chinese in the Latin
// font in every paragraph, a Latin font the engine cannot draw followed by
// the engine's substitute of its kind, lists that end in the generic of the
// font's kind, East Asian text drawn in the installed Noto CJK family of its
// language, theme fonts chosen by language, and styles found by their own
// ids. Each painted run is read back: its family list, its language and the
// fonts chromium actually drew it in.
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { docxCorpus, fixturesDir } from './harness';
import { useEnginePage } from './engine-page/build';
import { CHINESE_THEME, W, allSlots, chineseDocument, installedFamilies, openGenerated, run, theme, type SystemFontFace } from './chinese-documents';
import type { FontDiagnostics } from '../../documents/fontMapping';

const corpus = docxCorpus();
const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-run-fonts-'));

const TNR_SONG = '<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:eastAsia="宋体"/>';
const fonts = (latin: string, eastAsian = '宋体') => `<w:rFonts w:ascii="${latin}" w:hAnsi="${latin}" w:eastAsia="${eastAsian}"/>`;
const eastAsianLang = (lang: string) => `<w:lang w:val="en-US" w:eastAsia="${lang}"/>`;

// The font table of a few fonts no machine has: their kind comes from it alone.
const FONT_TABLE =
  '<w:font w:name="Contract Serif"><w:charset w:val="00"/><w:family w:val="roman"/></w:font>' +
  '<w:font w:name="Plain Grotesk"><w:panose1 w:val="020B0604020202020204"/><w:charset w:val="00"/></w:font>' +
  '<w:font w:name="Code Face"><w:charset w:val="00"/><w:family w:val="modern"/><w:pitch w:val="fixed"/></w:font>' +
  '<w:font w:name="Hanzi Book"><w:charset w:val="86"/><w:family w:val="roman"/></w:font>' +
  '<w:font w:name="Hanzi Round"><w:panose1 w:val="020B0503020204020204"/><w:charset w:val="86"/><w:family w:val="modern"/></w:font>';

const SONG = { installed: ['Noto Serif CJK SC', 'serif'], bare: ['宋体', 'serif'] };
const TIMES = ['Liberation Serif', 'serif'];

interface Piece {
  text: string;
  /** The run's families with this machine's fonts, and (when it differs) with a font list lacking the Noto families. */
  families: readonly string[] | { installed: readonly string[]; bare: readonly string[] };
  lang: string;
}

/** A paragraph (with its own properties, or none) of one run, and the runs it is painted as. */
interface KindCase {
  name: string;
  pPr?: string;
  rPr: string;
  pieces: readonly Piece[];
}

const piece = (text: string, families: Piece['families'], lang: string): Piece => ({ text, families, lang });

const KIND_CASES: readonly KindCase[] = [
  // Latin letters and digits beside Chinese keep the Latin font, with or without paragraph properties.
  ...['', '<w:jc w:val="both"/>', '<w:ind w:firstLineChars="200" w:firstLine="420"/>', '<w:spacing w:line="360" w:lineRule="auto"/>'].map((pPr, index) => ({
    name: `Times New Roman and 宋体, paragraph properties ${pPr || 'none'}`,
    pPr,
    rPr: TNR_SONG,
    pieces: [piece(`甲${'一二三四'[index]}合同编号`, SONG, 'zh-CN'), piece('1.1 ISO-9001 ¥120,000.00', TIMES, 'en-US')],
  })),
  {
    name: 'the East Asian hint gives shared punctuation to the East Asian font, not digits',
    pPr: '<w:jc w:val="both"/>',
    rPr: `<w:rFonts w:hint="eastAsia" w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:eastAsia="宋体"/>`,
    pieces: [piece('乙一依“', SONG, 'zh-CN'), piece('1.1', TIMES, 'en-US'), piece('”条', SONG, 'zh-CN')],
  },
  // A Latin font the engine cannot draw: its letters in the engine's substitute of its kind, never in the East Asian family.
  { name: 'an unknown Latin font', rPr: fonts('Avenir Black'), pieces: [piece('乙二', SONG, 'zh-CN'), piece('Avenir Black heading', ['Avenir Black', 'Liberation Sans', 'sans-serif'], 'en-US')] },
  { name: 'a serif font of the font table', rPr: fonts('Contract Serif'), pieces: [piece('乙三', SONG, 'zh-CN'), piece('Contract 2024', ['Contract Serif', 'Liberation Serif', 'serif'], 'en-US')] },
  { name: 'a sans-serif panose', rPr: fonts('Plain Grotesk'), pieces: [piece('乙四', SONG, 'zh-CN'), piece('Grotesk 2024', ['Plain Grotesk', 'Liberation Sans', 'sans-serif'], 'en-US')] },
  { name: 'a fixed-pitch font of the font table', rPr: fonts('Code Face'), pieces: [piece('乙五', SONG, 'zh-CN'), piece('x = 1;', ['Code Face', 'Liberation Mono', 'monospace'], 'en-US')] },
  {
    name: 'a Cyrillic heading font',
    rPr: `${fonts('Circe')}<w:lang w:val="ru-RU" w:eastAsia="zh-CN"/>`,
    pieces: [piece('乙六', SONG, 'zh-CN'), piece('Глава 1', ['Circe', 'Liberation Sans', 'sans-serif'], 'ru-RU')],
  },
  // East Asian fonts outside the Chinese font map: the generic of their kind, the Noto CJK family of their language.
  { name: '楷体', rPr: allSlots('楷体'), pieces: [piece('丙一楷体小标题', { installed: ['楷体', 'Noto Serif CJK SC', 'serif'], bare: ['楷体', 'serif'] }, 'zh-CN')] },
  { name: '幼圆', rPr: allSlots('幼圆'), pieces: [piece('丙二幼圆标题', { installed: ['幼圆', 'Noto Sans CJK SC', 'sans-serif'], bare: ['幼圆', 'sans-serif'] }, 'zh-CN')] },
  {
    name: '新細明體 in Traditional Chinese',
    rPr: allSlots('新細明體') + eastAsianLang('zh-TW'),
    pieces: [piece('丙三雙方當事人', { installed: ['新細明體', 'Noto Serif CJK TC', 'serif'], bare: ['新細明體', 'serif'] }, 'zh-TW')],
  },
  {
    name: '標楷體 in Hong Kong Chinese',
    rPr: allSlots('標楷體') + eastAsianLang('zh-HK'),
    pieces: [piece('丙四租約條款', { installed: ['標楷體', 'Noto Serif CJK HK', 'serif'], bare: ['標楷體', 'serif'] }, 'zh-HK')],
  },
  {
    name: 'ＭＳ 明朝 in Japanese',
    rPr: allSlots('ＭＳ 明朝') + eastAsianLang('ja-JP'),
    pieces: [piece('丙五骨直令の契約', { installed: ['ＭＳ 明朝', 'Noto Serif CJK JP', 'serif'], bare: ['ＭＳ 明朝', 'serif'] }, 'ja-JP')],
  },
  {
    name: '맑은 고딕 in Korean',
    rPr: allSlots('맑은 고딕') + eastAsianLang('ko-KR'),
    pieces: [piece('가나다계약서', { installed: ['맑은 고딕', 'Noto Sans CJK KR', 'sans-serif'], bare: ['맑은 고딕', 'sans-serif'] }, 'ko-KR')],
  },
  { name: 'a Chinese serif font of the font table', rPr: allSlots('Hanzi Book'), pieces: [piece('丙六书宋正文', { installed: ['Hanzi Book', 'Noto Serif CJK SC', 'serif'], bare: ['Hanzi Book', 'serif'] }, 'zh-CN')] },
  { name: 'a Chinese sans-serif panose', rPr: allSlots('Hanzi Round'), pieces: [piece('丙七圆体正文', { installed: ['Hanzi Round', 'Noto Sans CJK SC', 'sans-serif'], bare: ['Hanzi Round', 'sans-serif'] }, 'zh-CN')] },
];

const kindParagraph = (c: KindCase) => `<w:p>${c.pPr ? `<w:pPr>${c.pPr}</w:pPr>` : ''}${run(c.pieces.map((p) => p.text).join(''), c.rPr)}</w:p>`;
// The same run in a table cell: cells are paragraphs of their own.
const cellTable = (c: KindCase) =>
  `<w:tbl><w:tblPr><w:tblW w:w="5000" w:type="dxa"/></w:tblPr><w:tblGrid><w:gridCol w:w="5000"/></w:tblGrid><w:tr><w:tc><w:tcPr><w:tcW w:w="5000" w:type="dxa"/></w:tcPr>${kindParagraph(c)}</w:tc></w:tr></w:tbl>`;
const CELL_CASE: KindCase = { name: 'in a table cell', pPr: '<w:jc w:val="center"/>', rPr: TNR_SONG, pieces: [piece('丁一金额', SONG, 'zh-CN'), piece('¥8,800.00', TIMES, 'en-US')] };
// A table whose columns are fitted to their cells' text, which is measured for that.
const autoFitTable = (text: string, rPr: string) =>
  `<w:tbl><w:tblPr><w:tblW w:w="0" w:type="auto"/><w:tblLayout w:type="autofit"/></w:tblPr><w:tblGrid><w:gridCol/><w:gridCol/></w:tblGrid><w:tr>` +
  `<w:tc><w:tcPr><w:tcW w:w="0" w:type="auto"/></w:tcPr><w:p>${run(text, rPr)}</w:p></w:tc><w:tc><w:tcPr><w:tcW w:w="0" w:type="auto"/></w:tcPr><w:p>${run('丁三')}</w:p></w:tc></w:tr></w:tbl>`;
const KAI_CELL = '丁二楷体单元格';

// Theme fonts by language: the minor East Asian font is empty, so each run takes the theme's script font of its language.
const THEME_CASES = [
  { lang: 'ja-JP', text: '戊一骨直令の契約', families: ['游明朝', 'Noto Serif CJK JP', 'serif'], bare: ['游明朝', 'serif'] },
  { lang: 'zh-TW', text: '戊二雙方當事人', families: ['新細明體', 'Noto Serif CJK TC', 'serif'], bare: ['新細明體', 'serif'] },
  { lang: 'ko-KR', text: '라마바계약서', families: ['맑은 고딕', 'Noto Sans CJK KR', 'sans-serif'], bare: ['맑은 고딕', 'sans-serif'] },
  { lang: 'zh-CN', text: '戊四合同条款', families: ['Noto Sans CJK SC', 'sans-serif'], bare: ['等线', 'sans-serif'] },
] as const;
const SCRIPT_THEME = theme({ Hans: '等线 Light', Jpan: '游ゴシック Light' }, { Jpan: '游明朝', Hant: '新細明體', Hang: '맑은 고딕', Hans: '等线' });
const themeStyles = (lang: string) =>
  `<?xml version="1.0"?><w:styles ${W}><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:asciiTheme="minorHAnsi" w:eastAsiaTheme="minorEastAsia" w:hAnsiTheme="minorHAnsi"/>` +
  `<w:sz w:val="24"/>${lang}</w:rPr></w:rPrDefault></w:docDefaults>` +
  '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style></w:styles>';

// Styles whose ids are not the English ones: the default paragraph style is
// the one marked default, the heading style is found by its own id.
const STYLE_ID_CASES = ['a', 'Standard', 'Normalny'] as const;
const localisedStyles = (normal: string) =>
  `<?xml version="1.0"?><w:styles ${W}><w:docDefaults><w:rPrDefault><w:rPr><w:lang w:val="en-US" w:eastAsia="zh-CN"/></w:rPr></w:rPrDefault></w:docDefaults>` +
  `<w:style w:type="paragraph" w:default="1" w:styleId="${normal}"><w:name w:val="Normal"/><w:pPr><w:jc w:val="right"/></w:pPr><w:rPr>${TNR_SONG}<w:sz w:val="24"/></w:rPr></w:style>` +
  `<w:style w:type="paragraph" w:styleId="1"><w:name w:val="heading 1"/><w:basedOn w:val="${normal}"/><w:next w:val="${normal}"/><w:pPr><w:keepNext/><w:outlineLvl w:val="0"/></w:pPr><w:rPr><w:b/><w:sz w:val="32"/></w:rPr></w:style>` +
  '</w:styles>';
const STYLE_ID_BODY = `<w:p><w:pPr><w:pStyle w:val="1"/></w:pPr>${run('己一Chapter 1 总则')}</w:p><w:p>${run('己二正文 Body 2024')}</w:p>`;

const WRAPPED = 'The quick brown fox jumps over the lazy dog while the contract parties agree on every clause of this agreement. '.repeat(4).trim();

const DOCUMENTS: Record<string, Uint8Array> = {
  'kinds.docx': chineseDocument([...KIND_CASES.map(kindParagraph), cellTable(CELL_CASE), autoFitTable(KAI_CELL, allSlots('楷体'))].join(''), { fontTable: FONT_TABLE }),
  'theme.docx': chineseDocument(THEME_CASES.map((c) => `<w:p>${run(c.text, `<w:lang w:val="en-US" w:eastAsia="${c.lang}"/>`)}</w:p>`).join(''), {
    styles: themeStyles(''),
    theme: SCRIPT_THEME,
  }),
  // No language anywhere but the settings' theme font languages.
  'theme-language.docx': chineseDocument(`<w:p>${run('戊五骨直令の契約')}</w:p>`, {
    styles: themeStyles(''),
    theme: SCRIPT_THEME,
    settings: '<w:themeFontLang w:val="en-US" w:eastAsia="ja-JP"/>',
  }),
  // No language at all: Chinese, the interface's language.
  'no-language.docx': chineseDocument(`<w:p>${run('戊六合同条款', allSlots('楷体'))}</w:p>`, { styles: themeStyles(''), theme: CHINESE_THEME }),
  // A Latin font the engine cannot draw, in lines that wrap.
  'latin-substitute.docx': chineseDocument(`<w:p>${run(WRAPPED, fonts('Avenir Black'))}</w:p>`),
  ...Object.fromEntries(STYLE_ID_CASES.map((id) => [`style-${id}.docx`, chineseDocument(STYLE_ID_BODY, { styles: localisedStyles(id) })])),
};

const engine = useEnginePage(corpus, () => {
  for (const [name, bytes] of Object.entries(DOCUMENTS)) writeFileSync(join(documentsDir, name), bytes);
  return { '/generated/': documentsDir, '/poi/': join(fixturesDir, 'docx-poi') };
});

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

const NO_NOTO: readonly SystemFontFace[] = [{ family: 'DejaVu Sans', weight: 400, style: 'normal' }];

interface PaintedRun {
  text: string;
  families: string[];
  lang: string | null;
  weight: string;
  size: string;
  /** How far the run's right edge stands from its line's, in whole pixels. */
  rightGap: number;
}

// The layout may paint one run as several spans (the gap of auto-spacing
// after the last East Asian character before a Latin one, say): neighbours
// drawn alike are read as one piece.
function joinAlike<T extends { text: string }>(pieces: T[], alike: (a: T, b: T) => boolean): T[] {
  const joined: T[] = [];
  for (const piece of pieces) {
    const last = joined[joined.length - 1];
    if (last && alike(last, piece)) joined[joined.length - 1] = { ...piece, text: last.text + piece.text };
    else joined.push(piece);
  }
  return joined;
}

/** The painted runs of each line, by the line's text; a family list read back as its names. */
const paintedLines = async () => {
  const lines = await paintedSpans();
  const same = (a: PaintedRun, b: PaintedRun) => a.families.join() === b.families.join() && a.lang === b.lang && a.weight === b.weight && a.size === b.size;
  return Object.fromEntries(Object.entries(lines).map(([text, runs]) => [text, joinAlike(runs, same)]));
};

const paintedSpans = () =>
  engine.session.page.evaluate(() => {
    const names = (list: string) => list.split(',').map((name) => name.trim().replace(/^["']|["']$/g, ''));
    const lines: Record<string, PaintedRun[]> = {};
    for (const line of document.querySelectorAll<HTMLElement>('.superdoc-page .superdoc-line')) {
      const runs = [...line.querySelectorAll<HTMLElement>('span')].filter((span) => [...span.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent));
      lines[line.textContent ?? ''] = runs.map((span) => {
        const style = getComputedStyle(span);
        return { text: span.textContent ?? '', families: names(style.fontFamily), lang: span.closest('[lang]')?.getAttribute('lang') ?? null, weight: style.fontWeight, size: style.fontSize, rightGap: Math.round(line.getBoundingClientRect().right - span.getBoundingClientRect().right) };
      });
    }
    return lines;
  });

/** The fonts chromium drew each painted run of a line in, by the run's text. */
async function drawnFonts(lineText: string): Promise<Record<string, string[]>> {
  const { page } = engine.session;
  const count = await page.evaluate((lineText) => {
    document.querySelectorAll('[data-drawn-probe]').forEach((element) => element.removeAttribute('data-drawn-probe'));
    const line = [...document.querySelectorAll('.superdoc-page .superdoc-line')].find((l) => l.textContent === lineText);
    const runs = line ? [...line.querySelectorAll('span')].filter((span) => [...span.childNodes].some((node) => node.nodeType === Node.TEXT_NODE && node.textContent)) : [];
    runs.forEach((span, index) => span.setAttribute('data-drawn-probe', String(index)));
    return runs.length;
  }, lineText);
  const cdp = await page.context().newCDPSession(page);
  try {
    await cdp.send('DOM.enable');
    await cdp.send('CSS.enable');
    const { root } = await cdp.send('DOM.getDocument', { depth: 0 });
    const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: '[data-drawn-probe]' });
    expect(nodeIds.length).toBe(count);
    const spans: { text: string; fonts: string[] }[] = [];
    for (const nodeId of nodeIds) {
      const { outerHTML } = await cdp.send('DOM.getOuterHTML', { nodeId });
      const text = outerHTML.replace(/<[^>]*>/g, '');
      const { fonts } = await cdp.send('CSS.getPlatformFontsForNode', { nodeId });
      spans.push({ text, fonts: fonts.filter((font) => font.glyphCount > 0).map((font) => font.familyName) });
    }
    return Object.fromEntries(joinAlike(spans, (a, b) => a.fonts.join() === b.fonts.join()).map(({ text, fonts }) => [text, fonts]));
  } finally {
    await cdp.detach();
  }
}

const lineOf = (lines: Record<string, PaintedRun[]>, text: string) => {
  const key = Object.keys(lines).find((line) => line === text);
  expect(key, `a painted line "${text}"`).toBeDefined();
  return lines[key!];
};

const familiesOf = (p: Piece, installed: boolean) => ('installed' in p.families ? (installed ? p.families.installed : p.families.bare) : p.families);

describe.each([
  ['with the installed families', true],
  ['with a font list lacking the Noto families', false],
] as const)('each character in the run font of its kind, %s', (_name, installed) => {
  test('every paragraph, with and without properties of its own, in a table cell too', async () => {
    await openGenerated(engine, 'kinds.docx', installed ? installedFamilies() : NO_NOTO);
    const lines = await paintedLines();
    for (const c of [...KIND_CASES, CELL_CASE]) {
      const painted = lineOf(lines, c.pieces.map((p) => p.text).join(''));
      expect.soft(painted.map(({ text, families, lang }) => ({ text, families, lang })), c.name).toEqual(c.pieces.map((p) => ({ text: p.text, families: familiesOf(p, installed), lang: p.lang })));
      if (!installed) for (const run of painted) expect.soft(run.families.join(', '), c.name).not.toContain('Noto');
    }
  });
});

describe('what chromium draws', () => {
  test('each run is drawn in the first installed family of its list: its language picks the Noto CJK family', async () => {
    await openGenerated(engine, 'kinds.docx', installedFamilies());
    for (const c of [...KIND_CASES, CELL_CASE]) {
      const drawn = await drawnFonts(c.pieces.map((p) => p.text).join(''));
      for (const p of c.pieces) {
        const list = familiesOf(p, true);
        const expected = list.find((family) => family.startsWith('Noto') || family.startsWith('Liberation')) ?? list[0];
        expect(drawn[p.text], `${c.name}: ${p.text}`).toEqual([expected]);
      }
    }
  });

  test('a run is measured in the family list it is painted in, in a fitted table cell too; the engine loads its substitutes', async () => {
    const { page } = engine.session;
    // Every font the page measures 楷体 text in (a whole run or part of one).
    await page.addInitScript(() => {
      const measured = new Set<string>();
      Object.assign(window, { measuredKaiFonts: measured });
      const measureText = CanvasRenderingContext2D.prototype.measureText;
      CanvasRenderingContext2D.prototype.measureText = function (this: CanvasRenderingContext2D, text: string) {
        if (/[楷单元格]/.test(text)) measured.add(this.font);
        return measureText.call(this, text);
      };
    });
    await openGenerated(engine, 'kinds.docx', installedFamilies());
    const painted = (await paintedLines())[KAI_CELL];
    expect(painted?.map((r) => r.families)).toEqual([['楷体', 'Noto Serif CJK SC', 'serif']]);
    const measured = await page.evaluate(() => [...(window as unknown as { measuredKaiFonts: Set<string> }).measuredKaiFonts]);
    expect(measured.length).toBeGreaterThan(0);
    for (const font of measured) expect(font).toMatch(/楷体, "?Noto Serif CJK SC"?, serif$/);
    // The substitutes that stand after a Latin font the engine cannot draw are loaded faces of the page.
    const loaded = await page.evaluate(() => [...document.fonts].filter((face) => face.status === 'loaded').map((face) => face.family.replace(/^["']|["']$/g, '')));
    for (const family of ['Liberation Sans', 'Liberation Mono']) expect(loaded).toContain(family);
  });

  test('a Latin font the engine cannot draw is measured in the substitute it is drawn in: each line is as full as the next word allows', async () => {
    await openGenerated(engine, 'latin-substitute.docx', NO_NOTO);
    const lines = await engine.session.page.evaluate(() => {
      const context = document.createElement('canvas').getContext('2d')!;
      return [...document.querySelectorAll<HTMLElement>('.superdoc-page .superdoc-line')].map((line) => {
        const spans = [...line.querySelectorAll<HTMLElement>('span')].filter((span) => span.textContent);
        context.font = spans.length ? getComputedStyle(spans[0]).font : '';
        return {
          text: line.textContent ?? '',
          free: line.getBoundingClientRect().width - spans.reduce((width, span) => width + span.getBoundingClientRect().width, 0),
          firstWord: context.measureText(`${(line.textContent ?? '').trim().split(' ')[0]} `).width,
        };
      });
    });
    expect(lines.length).toBeGreaterThan(2);
    expect(lines.map((line) => line.text).join('').replace(/\s+/g, ' ').trim()).toBe(WRAPPED);
    expect(lines.every((line) => line.free >= -1), 'no line overflows').toBe(true);
    for (let at = 0; at + 1 < lines.length; at += 1) expect(lines[at].free, `line ${at + 1}: "${lines[at].text}"`).toBeLessThan(lines[at + 1].firstWord);
  });

  test('the font report counts an East Asian font drawn in a Noto CJK family as a visual substitute, and a lacking Latin font as missing', async () => {
    await openGenerated(engine, 'kinds.docx', installedFamilies());
    await engine.session.page.waitForFunction(() => window.engineTest.state?.fontDiagnostics, null, { timeout: 30_000 });
    const diagnostics = (await engine.session.page.evaluate(() => window.engineTest.state!.fontDiagnostics!)) as FontDiagnostics;
    const rendered = Object.fromEntries(diagnostics.resolutions.map((r) => [r.requestedFamily, [r.renderedFamily, r.fidelity]]));
    expect(rendered).toMatchObject({
      宋体: ['Noto Serif CJK SC', 'visual-substitute'],
      'Times New Roman': ['Liberation Serif', 'metric-substitute'],
      楷体: ['Noto Serif CJK SC', 'visual-substitute'],
      幼圆: ['Noto Sans CJK SC', 'visual-substitute'],
      新細明體: ['Noto Serif CJK TC', 'visual-substitute'],
      標楷體: ['Noto Serif CJK HK', 'visual-substitute'],
      'ＭＳ 明朝': ['Noto Serif CJK JP', 'visual-substitute'],
      '맑은 고딕': ['Noto Sans CJK KR', 'visual-substitute'],
      'Avenir Black': ['Avenir Black', 'missing'],
    });
    expect(diagnostics.missingFonts).not.toContain('楷体');
    expect(diagnostics.missingFonts).toContain('Avenir Black');
  });

  test('without the Noto families an East Asian font the machine lacks is missing', async () => {
    await openGenerated(engine, 'kinds.docx', NO_NOTO);
    await engine.session.page.waitForFunction(() => window.engineTest.state?.fontDiagnostics, null, { timeout: 30_000 });
    const diagnostics = (await engine.session.page.evaluate(() => window.engineTest.state!.fontDiagnostics!)) as FontDiagnostics;
    for (const family of ['楷体', '新細明體', 'ＭＳ 明朝', '宋体']) expect(diagnostics.missingFonts, family).toContain(family);
  });
});

describe.each([
  ['with the installed families', true],
  ['with a font list lacking the Noto families', false],
] as const)('theme East Asian fonts by the language of the text, %s', (_name, installed) => {
  const systemFonts = () => (installed ? installedFamilies() : NO_NOTO);
  const eastAsian = (families: readonly string[], bare: readonly string[]) => (installed ? families : bare);

  test('a run of each language takes the theme font of its script', async () => {
    await openGenerated(engine, 'theme.docx', systemFonts());
    const lines = await paintedLines();
    for (const c of THEME_CASES) expect(lineOf(lines, c.text).map(({ families, lang }) => ({ families, lang })), c.lang).toEqual([{ families: eastAsian(c.families, c.bare), lang: c.lang }]);
  });

  test('without a language of its own, the theme font languages of the settings choose', async () => {
    await openGenerated(engine, 'theme-language.docx', systemFonts());
    expect(lineOf(await paintedLines(), '戊五骨直令の契約').map(({ families, lang }) => ({ families, lang }))).toEqual([
      { families: eastAsian(THEME_CASES[0].families, THEME_CASES[0].bare), lang: 'ja-JP' },
    ]);
  });

  test('without any language, East Asian text is Simplified Chinese', async () => {
    await openGenerated(engine, 'no-language.docx', systemFonts());
    expect(lineOf(await paintedLines(), '戊六合同条款').map(({ families, lang }) => ({ families, lang }))).toEqual([
      { families: installed ? ['楷体', 'Noto Serif CJK SC', 'serif'] : ['楷体', 'serif'], lang: 'zh-CN' },
    ]);
  });
});

describe('styles by their own ids', () => {
  test.each(STYLE_ID_CASES)('default paragraph style "%s": the body in its fonts and alignment, the heading style "1" bold and larger', async (id) => {
    await openGenerated(engine, `style-${id}.docx`, installedFamilies());
    const lines = await paintedLines();
    const heading = lineOf(lines, '己一Chapter 1 总则');
    const body = lineOf(lines, '己二正文 Body 2024');
    expect(body.map(({ text, families }) => ({ text, families }))).toEqual([
      { text: '己二正文', families: SONG.installed },
      { text: ' Body 2024', families: TIMES },
    ]);
    expect(body.map((r) => r.size)).toEqual(['16px', '16px']);
    // The default style's paragraph properties: its lines stand at the right.
    expect(Math.abs(body[body.length - 1].rightGap)).toBeLessThanOrEqual(1);
    expect(heading.map(({ text, families, weight, size }) => ({ text, families, weight, size }))).toEqual([
      { text: '己一', families: SONG.installed, weight: '700', size: '21.3333px' },
      { text: 'Chapter 1 ', families: TIMES, weight: '700', size: '21.3333px' },
      { text: '总则', families: SONG.installed, weight: '700', size: '21.3333px' },
    ]);
  });

  test('a corpus document whose default style is "Normalny" draws its body in Times New Roman\'s substitute', async () => {
    const { page } = engine.session;
    await page.goto(`${engine.served.origin}/index.html`);
    await page.evaluate((fonts) => {
      window.engineTest.systemFonts = fonts as unknown[];
      void window.engineTest.open('/poi/57312.docx', '57312.docx');
    }, installedFamilies());
    await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && (window.engineTest.state?.totalPages ?? 0) > 0, null, { timeout: 90_000 });
    await page.evaluate(() => document.fonts.ready.then(() => undefined));
    const firstFamilies = await page.evaluate(() => {
      const counts: Record<string, number> = {};
      for (const span of document.querySelectorAll<HTMLElement>('.superdoc-page .superdoc-line span')) {
        const text = [...span.childNodes].filter((node) => node.nodeType === Node.TEXT_NODE).map((node) => node.textContent).join('');
        if (!text.trim()) continue;
        const first = getComputedStyle(span).fontFamily.split(',')[0].trim().replace(/^["']|["']$/g, '');
        counts[first] = (counts[first] ?? 0) + text.length;
      }
      return counts;
    });
    const [mostDrawn] = Object.entries(firstFamilies).sort((a, b) => b[1] - a[1])[0];
    expect(mostDrawn).toBe('Liberation Serif');
    expect(firstFamilies.Carlito ?? 0).toBe(0);
  });
});
