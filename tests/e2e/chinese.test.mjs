// A Chinese contract as its reader sees it in the real program, opened
// through the dialog: 宋体 and 黑体 drawn in the installed families the font
// map chose for them, the digits and Latin words of a clause in its Latin
// font, in a paragraph with properties of its own too, 楷体, Traditional
// Chinese and Japanese text in the Noto CJK family of their kind and the
// glyph forms of their language, a search for "违约" that paints its matches and moves
// no line, and a document that says in Chinese that it is read-only; then a
// contract of the Chinese template laid out as its author's word processor
// lays it out: on its line grid it takes two pages, its indented clauses fill
// every line to the margin, its articles are numbered 第一条 to 第十一条 and
// its table's text stays inside the rows; and a search for 第十一条 finds
// the eleventh article by its label, counts it and paints the label.
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { writeZip } from '../../bench/engine/documents.mjs';
import { CONTRACT_ARTICLES, CONTRACT_CLAUSE_LINES, chineseContractDocument } from '../../bench/engine/chinese-documents.mjs';
import { startAll, startSession, waitFor } from './harness.mjs';
import { crop, decodePng } from './png.mjs';
import { openThroughDialog, waitForRenderedPage } from './workspace.mjs';

// An ASCII name: the open dialog is typed into, and typed Chinese loses characters on the test display.
const NAME = 'lease-contract.docx';
const GRID_NAME = 'template-contract.docx';
const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const run = (text, fonts = '') => `<w:r>${fonts ? `<w:rPr>${fonts}</w:rPr>` : ''}<w:t xml:space="preserve">${text}</w:t></w:r>`;
const CLAUSE = '承租方逾期支付租金的，每逾期一日，应按未付租金的千分之三向出租方支付违约金；逾期超过三十日的，出租方有权解除合同，并要求承租方承担违约责任。';
const HAND_FORMATTED = '<w:rFonts w:ascii="Times New Roman" w:hAnsi="Times New Roman" w:eastAsia="宋体"/>';
const allSlots = (family) => `<w:rFonts w:ascii="${family}" w:eastAsia="${family}" w:hAnsi="${family}"/>`;
// A 黑体 heading, clauses in 宋体 (the defaults' East Asian font) with a
// first-line indent, a justified clause whose contract number and sum are
// hand-formatted in Times New Roman, a 楷体 sub-heading, a Traditional
// Chinese and a Japanese clause in fonts this machine lacks.
const BODY =
  `<w:p><w:pPr><w:pStyle w:val="Title"/><w:jc w:val="center"/></w:pPr>${run('房屋租赁合同')}</w:p>` +
  Array.from({ length: 4 }, (_, i) => `<w:p><w:pPr><w:ind w:firstLineChars="200" w:firstLine="480"/></w:pPr>${run(`第${i + 1}条 ${CLAUSE}${CLAUSE}`)}</w:p>`).join('') +
  `<w:p><w:pPr><w:jc w:val="both"/><w:ind w:firstLineChars="200" w:firstLine="480"/></w:pPr>${run('合同编号HT-2024-001，租金总额¥120,000.00元。', HAND_FORMATTED)}</w:p>` +
  `<w:p>${run('（一）楷体小标题', allSlots('楷体'))}</w:p>` +
  `<w:p>${run('繁體條款：承租人應按時支付租金。', `${allSlots('新細明體')}<w:lang w:eastAsia="zh-TW"/>`)}</w:p>` +
  `<w:p>${run('日本語の条項：賃料を支払う。', `${allSlots('ＭＳ 明朝')}<w:lang w:eastAsia="ja-JP"/>`)}</w:p>`;
const STYLES =
  `<?xml version="1.0"?><w:styles ${W}><w:docDefaults><w:rPrDefault><w:rPr><w:rFonts w:ascii="Times New Roman" w:eastAsia="宋体" w:hAnsi="Times New Roman"/>` +
  '<w:sz w:val="24"/><w:lang w:val="en-US" w:eastAsia="zh-CN"/></w:rPr></w:rPrDefault></w:docDefaults>' +
  '<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:pPr><w:spacing w:line="360" w:lineRule="auto"/></w:pPr></w:style>' +
  '<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/><w:rPr><w:rFonts w:ascii="黑体" w:eastAsia="黑体" w:hAnsi="黑体"/><w:sz w:val="36"/></w:rPr></w:style></w:styles>';
const DOCUMENT = writeZip(
  [
    [
      '[Content_Types].xml',
      '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
        '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/></Types>',
    ],
    ['_rels/.rels', `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="word/document.xml"/></Relationships>`],
    ['word/document.xml', `<?xml version="1.0" encoding="UTF-8"?><w:document ${W}><w:body>${BODY}<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1800" w:bottom="1440" w:left="1800" w:header="851" w:footer="992" w:gutter="0"/></w:sectPr></w:body></w:document>`],
    ['word/_rels/document.xml.rels', `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/styles" Target="styles.xml"/></Relationships>`],
    ['word/styles.xml', STYLES],
  ].map(([name, text]) => ({ name, data: Buffer.from(text, 'utf8') })),
);

let env;
let session;
let dir;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'vrel-e2e-chinese-'));
  writeFileSync(join(dir, NAME), DOCUMENT);
  writeFileSync(join(dir, GRID_NAME), chineseContractDocument());
  env = await startAll();
  session = await startSession(env.driver);
  await openThroughDialog(session, env.display, '.openButton', join(dir, NAME));
  await waitForRenderedPage(session, NAME);
  await session.execute('return document.fonts.ready.then(() => true)');
});

after(async () => {
  await session?.close();
  await env?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const PANE = '.documentPane[data-active="true"]';

// Each painted line of the active document: where it stands (whole pixels) and its text.
const paintedLines = () =>
  session.execute(
    `return [...document.querySelectorAll(arguments[0] + ' .superdoc-page .superdoc-line')].map((line) => {
       const box = line.getBoundingClientRect();
       return Math.round(box.left) + ',' + Math.round(box.top) + ' ' + line.textContent;
     });`,
    PANE,
  );

const highlighted = () =>
  session.execute("return ['superdoc-search-match', 'superdoc-active-search-match'].reduce((n, name) => n + (CSS.highlights?.get(name)?.size ?? 0), 0)");

test('宋体 and 黑体 are drawn in the installed families the font map chose, and the badge calls them substitutes', async () => {
  const families = await session.execute(
    `const found = {};
     for (const run of document.querySelectorAll(arguments[0] + ' .superdoc-page .superdoc-text-run')) {
       const key = run.textContent.startsWith('房屋') ? 'heading' : run.textContent.startsWith('第') ? 'clause' : null;
       if (key && !(key in found)) found[key] = getComputedStyle(run).fontFamily;
     }
     return found;`,
    PANE,
  );
  assert.match(families.heading ?? '', /^"?Noto Sans CJK SC"?,/, `the heading: ${families.heading}`);
  // The clauses' Chinese text is drawn in the family mapped for 宋体 (after their Latin font, when they name one).
  assert.match(families.clause ?? '', /(^|, )"?Noto Serif CJK SC"?,/, `a clause: ${families.clause}`);
  assert.doesNotMatch(families.clause ?? '', /宋体|Sans CJK/, `a clause: ${families.clause}`);
  const badge = await session.execute('return document.querySelector(arguments[0])?.getAttribute("aria-label") ?? null', `${PANE} .toolbarFontBadge`);
  // 宋体, 黑体, 楷体, 新細明體 and ＭＳ 明朝 are drawn in families of other names; Times New Roman in its metric twin.
  assert.equal(badge, '有 5 种字体使用了非等宽替代，排版可能发生变化');
});

// Each painted run's text, the names of its computed font list and its
// language, in the active document. The layout may paint one run as several
// spans (auto-spacing sets the last East Asian character before a Latin one
// apart): neighbours drawn alike are read as one.
const paintedRuns = async () => {
  const joined = [];
  for (const run of await paintedSpans()) {
    const last = joined[joined.length - 1];
    if (last && last.lang === run.lang && last.fonts.join() === run.fonts.join()) last.text += run.text;
    else joined.push(run);
  }
  return joined;
};
const paintedSpans = () =>
  session.execute(
    `return [...document.querySelectorAll(arguments[0] + ' .superdoc-page .superdoc-text-run')].map((run) => ({
       text: run.textContent,
       fonts: getComputedStyle(run).fontFamily.split(',').map((name) => name.trim().replace(/^["']|["']$/g, '')),
       lang: run.lang }));`,
    PANE,
  );
const runOf = (runs, text) => runs.find((run) => run.text.includes(text));

test('every character takes the run font of its kind, in a paragraph with properties of its own too', async () => {
  const runs = await paintedRuns();
  const cases = [
    ['HT-2024-001', ['Liberation Serif', 'serif'], 'en-US'],
    ['120,000.00', ['Liberation Serif', 'serif'], 'en-US'],
    ['合同编号', ['Noto Serif CJK SC', 'serif'], 'zh-CN'],
    ['元。', ['Noto Serif CJK SC', 'serif'], 'zh-CN'],
  ];
  for (const [text, fonts, lang] of cases) assert.deepEqual(runOf(runs, text) && { fonts: runOf(runs, text).fonts, lang: runOf(runs, text).lang }, { fonts, lang }, text);
});

// Text in fonts this machine lacks, the installed family its glyphs come
// from, and the family list that names it before the generic of the font's kind.
const GLYPH_CASES = [
  { text: '楷体小标题', fonts: ['楷体', 'Noto Serif CJK SC', 'serif'], lang: 'zh-CN' },
  { text: '繁體條款', fonts: ['新細明體', 'Noto Serif CJK TC', 'serif'], lang: 'zh-TW' },
  { text: '日本語の条項', fonts: ['ＭＳ 明朝', 'Noto Serif CJK JP', 'serif'], lang: 'ja-JP' },
];
const FORMS = GLYPH_CASES.map((c) => c.fonts[1]);
// Characters whose Simplified Chinese, Traditional Chinese and Japanese forms differ.
const SHARED_CHARACTERS = '骨直令';

test('楷体, Traditional Chinese and Japanese text keep their document font and their language, before the Noto CJK family of both', async () => {
  const runs = await paintedRuns();
  for (const { text, fonts, lang } of GLYPH_CASES) assert.deepEqual(runOf(runs, text) && { fonts: runOf(runs, text).fonts, lang: runOf(runs, text).lang }, { fonts, lang }, text);
});

test('the glyphs of each language come from the installed Noto CJK family of its forms', async () => {
  // The host lists every form fonts-noto-cjk installs.
  const listed = await session.invoke('system_fonts_list');
  assert.ok(listed.ok, JSON.stringify(listed));
  const families = new Set(listed.value.map((face) => face.family));
  for (const form of ['SC', 'TC', 'HK', 'JP', 'KR']) {
    for (const kind of ['Serif', 'Sans']) assert.ok(families.has(`Noto ${kind} CJK ${form}`), `the host lists Noto ${kind} CJK ${form}`);
  }
  // Characters whose forms differ, drawn with each run's computed font list
  // and language and in each installed form, in cells of one size on white:
  // the run's cell is drawn as the cell of its own form only.
  const runs = await paintedRuns();
  const cells = await session.execute(
    `const probe = document.createElement('div');
     probe.id = 'glyph-probe';
     probe.style.cssText = 'position:fixed;left:0;top:0;z-index:99999;background:#fff';
     const cell = (lang, fonts) => {
       const box = document.createElement('div');
       box.lang = lang;
       box.style.cssText = 'width:160px;height:64px;font-size:48px;line-height:64px;color:#000;background:#fff;font-weight:400';
       box.style.fontFamily = fonts;
       box.textContent = arguments[2];
       probe.appendChild(box);
       return box;
     };
     const boxes = [...arguments[0].map((run) => cell(run.lang, run.fonts.map((name) => JSON.stringify(name)).join(', '))),
       ...arguments[1].map((form) => cell('en', JSON.stringify(form)))];
     document.body.appendChild(probe);
     return document.fonts.ready.then(() => new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(() => done(boxes.map((box) => {
       const r = box.getBoundingClientRect();
       return { x: r.left * devicePixelRatio, y: r.top * devicePixelRatio, w: r.width * devicePixelRatio, h: r.height * devicePixelRatio };
     }))))));`,
    GLYPH_CASES.map(({ text }) => runOf(runs, text)),
    FORMS,
    SHARED_CHARACTERS,
  );
  const shot = decodePng(await session.screenshotPng());
  await session.execute("document.getElementById('glyph-probe')?.remove()");
  const drawn = cells.map((cell) => crop(shot, cell));
  const forms = drawn.slice(GLYPH_CASES.length);
  assert.ok(forms.every((form) => form.some((byte) => byte < 128)), 'the forms are drawn');
  assert.equal(new Set(forms.map((form) => form.toString('base64'))).size, FORMS.length, `the forms draw ${SHARED_CHARACTERS} differently`);
  for (const [i, { text }] of GLYPH_CASES.entries()) {
    const matches = FORMS.filter((_, f) => forms[f].equals(drawn[i]));
    assert.deepEqual(matches, [FORMS[i]], text);
  }
});

// Types a query into the active document's search box as the input event gives it.
const typeQuery = (query) =>
  session.execute(
    `const box = document.querySelector(arguments[0] + ' [aria-label="在文档中查找"]');
     Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(box, arguments[1]);
     box.dispatchEvent(new Event('input', { bubbles: true }));`,
    PANE,
    query,
  );
const searchCount = () => session.execute('return document.querySelector(arguments[0])?.textContent', `${PANE} .toolbarSearchCount`);

test('a search for 违约 paints its matches and every line stays where it was', async () => {
  const before = await paintedLines();
  assert.ok(before.length >= 8, `the clauses are drawn: ${before.length} lines`);
  await typeQuery('违约');
  await waitFor(async () => (await searchCount()) === '16 项', {
    timeout: 30000,
    what: 'the 16 matches counted',
  });
  await waitFor(async () => (await highlighted()) >= 16, { timeout: 30000, what: 'the matches painted' });
  assert.deepEqual(await paintedLines(), before);
  await session.screenshot(process.env.VREL_E2E_SCREENSHOT ?? join(dir, 'chinese.png'));

  await typeQuery('');
  await waitFor(async () => (await highlighted()) === 0, { timeout: 30000, what: 'the highlights gone' });
  assert.deepEqual(await paintedLines(), before);
});

test('the document is labelled in Chinese as read-only', async () => {
  const documents = await session.execute(
    // The engine's document element, the one assistive technology reads as the document.
    `return [...document.querySelectorAll('.ProseMirror')].map((element) => ({ label: element.getAttribute('aria-label'), readOnly: element.getAttribute('aria-readonly') }));`,
  );
  assert.deepEqual(documents, [{ label: '文档内容（只读）', readOnly: 'true' }]);
});

// Each painted line of the active document: its page, its list label, its
// characters' boxes and its page's text area (A4, 1800 twips margins), all
// in the page's own scale.
const linesWithGlyphs = () =>
  session.execute(
    `const pages = [...document.querySelectorAll(arguments[0] + ' .superdoc-page')];
     return [...document.querySelectorAll(arguments[0] + ' .superdoc-page .superdoc-line')].map((line) => {
       const page = line.closest('.superdoc-page');
       const box = page.getBoundingClientRect();
       const scale = box.width / (11906 / 15);
       const glyphs = [];
       const walker = document.createTreeWalker(line, NodeFilter.SHOW_TEXT);
       for (let node = walker.nextNode(); node; node = walker.nextNode()) {
         if (node.parentElement.closest('.superdoc-list-marker, .superdoc-tab')) continue;
         for (let at = 0; at < node.textContent.length; at += 1) {
           const range = document.createRange();
           range.setStart(node, at);
           range.setEnd(node, at + 1);
           const r = range.getBoundingClientRect();
           glyphs.push({ ch: node.textContent[at], left: r.left, right: r.right });
         }
       }
       const inside = box.left + page.clientLeft;
       return {
         page: pages.indexOf(page),
         label: line.querySelector('.superdoc-paragraph-marker')?.textContent ?? '',
         text: glyphs.map((g) => g.ch).join(''),
         glyphs,
         scale,
         textLeft: inside + 120 * scale,
         textRight: inside + (11906 - 1800) / 15 * scale,
       };
     });`,
    PANE,
  );

test('a contract of the Chinese template opens through the dialog and takes the two pages its line grid gives it', async () => {
  await openThroughDialog(session, env.display, '.tabs .add', join(dir, GRID_NAME));
  const state = await waitForRenderedPage(session, GRID_NAME);
  await session.execute('return document.fonts.ready.then(() => true)');
  assert.equal(state.pages, 2, `the contract's pages: ${JSON.stringify(state)}`);
  await session.screenshot(process.env.VREL_E2E_GRID_SCREENSHOT ?? join(dir, 'chinese-grid.png'));
});

test('its clauses, indented two characters, fill every line to the right margin', async () => {
  const lines = await linesWithGlyphs();
  const [first, full, last] = CONTRACT_CLAUSE_LINES;
  const clauses = lines.filter((line) => !line.label && line.text.startsWith('根据') && line.text.length === first);
  assert.equal(clauses.length, CONTRACT_ARTICLES.length, 'a first line of 37 characters for each clause');
  for (const line of clauses) {
    const at = lines.indexOf(line);
    assert.deepEqual([lines[at + 1].text.length, lines[at + 2].text.length], [full, last], `the lines after ${line.text}`);
    // Two 五号 characters (14 px each) in from the margin; the first two lines justified to the right margin.
    assert.ok(Math.abs(line.glyphs[0].left - line.textLeft - 28 * line.scale) < 1.5, `the indent of ${line.text}: ${line.glyphs[0].left - line.textLeft}`);
    for (const justified of [line, lines[at + 1]]) {
      const end = justified.glyphs[justified.glyphs.length - 1].right;
      assert.ok(Math.abs(end - justified.textRight) < 1.5, `the right edge of ${justified.text}: ${end} against ${justified.textRight}`);
    }
  }
});

test('its articles are numbered 第一条 to 第十一条', async () => {
  const lines = await linesWithGlyphs();
  const labelled = lines.filter((line) => line.label).map((line) => `${line.label} ${line.text.trim()}`);
  const numbers = ['一', '二', '三', '四', '五', '六', '七', '八', '九', '十', '十一'];
  assert.deepEqual(labelled, CONTRACT_ARTICLES.map((heading, i) => `第${numbers[i]}条 ${heading}`));
});

test('a search for 第十一条 finds the eleventh article by its label, counts it and paints the label', async () => {
  const before = await paintedLines();
  await typeQuery('第十一条');
  await waitFor(async () => (await searchCount()) === '1 项', { timeout: 30000, what: 'the one match counted' });
  await session.execute("document.querySelector(arguments[0] + ' [aria-label=\"下一个匹配项\"]').click()", PANE);
  await waitFor(async () => (await searchCount()) === '1 / 1', { timeout: 30000, what: 'the match gone to' });
  const lit = () =>
    session.execute(
      `return [...(CSS.highlights?.get('superdoc-active-search-match') ?? [])].map((range) => {
         const marker = range.startContainer.parentElement.closest('.superdoc-paragraph-marker');
         return (marker ? 'label ' : 'text ') + range.toString() + ' | ' + (range.startContainer.parentElement.closest('.superdoc-line')?.textContent ?? '').replace(/\\s+/g, ' ').trim();
       });`,
    );
  await waitFor(async () => (await lit()).length > 0, { timeout: 30000, what: 'the current match painted' });
  assert.deepEqual(await lit(), [`label 第十一条 | 第十一条 ${CONTRACT_ARTICLES[10]}`]);
  // Going to the match scrolls the pages; no line moves on them.
  const onPages = (lines) => lines.map((line) => line.replace(/^(\d+),(-?\d+)/, (_, left, top) => `${left},${Number(top) - Number(lines[0].split(',')[1].split(' ')[0])}`));
  assert.deepEqual(onPages(await paintedLines()), onPages(before));
  await session.screenshot(process.env.VREL_E2E_LABEL_SEARCH_SCREENSHOT ?? join(dir, 'chinese-label-search.png'));
  await typeQuery('');
  await waitFor(async () => (await highlighted()) === 0, { timeout: 30000, what: 'the highlights gone' });
});

test('the text of its table stays inside the rows', async () => {
  const boxes = await session.execute(
    `return [...document.querySelectorAll(arguments[0] + ' .superdoc-table-fragment .superdoc-line')].flatMap((line) => {
       let cell = line;
       while (cell.parentElement && !cell.parentElement.classList.contains('superdoc-table-fragment')) cell = cell.parentElement;
       const row = cell.getBoundingClientRect();
       const range = document.createRange();
       range.selectNodeContents(line);
       return [...range.getClientRects()].map((glyph) => ({ text: line.textContent, top: glyph.top - row.top, bottom: row.bottom - glyph.bottom }));
     });`,
    PANE,
  );
  assert.ok(boxes.length >= 12, `the table's text is drawn: ${boxes.length} boxes`);
  // The row's top border, drawn inside the row, moves its text down by its width (0.67 px at 100 %).
  for (const box of boxes) assert.ok(box.top >= -0.01 && box.bottom >= -1, `${box.text}: ${box.top} above, ${box.bottom} below`);
});
