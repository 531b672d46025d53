// Packages the program could show but not save, written here: one without a
// styles part, one that names its main part twice. Each is opened, changed as
// the assistant changes a document, saved with the toolbar's button, closed
// and opened again, and the change is there. Then one package of the
// constructs the pages once left out (tables within tables, a cell inside
// nested content controls, an insertion inside a tracked move, a ruby
// reading): on the page before and after a change, a save and a reopen. Last,
// since its document stays open and unsaved, a save the text check refuses:
// the user reads what became of the change, and the file is as it was.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { writeZip } from '../../bench/engine/documents.mjs';
import { startAll, startSession, waitFor } from './harness.mjs';
import { applyTextInsert, openThroughDialog, sha256, waitForRenderedPage, withController, workspaceState } from './workspace.mjs';
import { zipEntries } from './zip.mjs';

const W = 'xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"';
const REL = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';
const para = (inner) => `<w:p>${inner}</w:p>`;
const run = (text) => `<w:r><w:t xml:space="preserve">${text}</w:t></w:r>`;
const main = (body) =>
  `<?xml version="1.0" encoding="UTF-8"?><w:document ${W}><w:body>${body}<w:sectPr><w:pgSz w:w="12240" w:h="15840"/></w:sectPr></w:body></w:document>`;

/** A package's entries around its main part; with `styles` false it has no styles part at all. */
function packageEntries(body, { styles = true } = {}) {
  const entries = [
    [
      '[Content_Types].xml',
      '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">' +
        '<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Default Extension="xml" ContentType="application/xml"/>' +
        '<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>' +
        (styles ? '<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>' : '') +
        '</Types>',
    ],
    ['_rels/.rels', `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="${REL}/officeDocument" Target="word/document.xml"/></Relationships>`],
    ['word/document.xml', main(body)],
    [
      'word/_rels/document.xml.rels',
      `<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">${styles ? `<Relationship Id="rId1" Type="${REL}/styles" Target="styles.xml"/>` : ''}</Relationships>`,
    ],
  ];
  if (styles) entries.push(['word/styles.xml', `<?xml version="1.0"?><w:styles ${W}><w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/></w:style></w:styles>`]);
  return entries;
}

const tableOf = (cells) => `<w:tbl><w:tblGrid><w:gridCol w:w="4000"/></w:tblGrid><w:tr>${cells}</w:tr></w:tbl>`;
const cell = (inner) => `<w:tc><w:tcPr><w:tcW w:w="4000" w:type="dxa"/></w:tcPr>${inner}</w:tc>`;
const control = (inner) => `<w:sdt><w:sdtPr><w:id w:val="1"/></w:sdtPr><w:sdtContent>${inner}</w:sdtContent></w:sdt>`;
const stamp = 'w:author="A" w:date="2024-01-01T00:00:00Z"';
const CONSTRUCTS = [
  para(run('Before the constructs.')),
  // Three levels of tables, the text in the innermost.
  tableOf(cell(tableOf(cell(tableOf(cell(para(run('Text of the innermost table.')))) + para(''))) + para(''))),
  // A cell two content controls deep.
  tableOf(control(control(cell(para(run('Choose an item.')))))),
  para(
    `${run('Moved ')}<w:moveToRangeStart w:id="20" ${stamp} w:name="move1"/><w:moveTo w:id="21" ${stamp}>${run('words ')}` +
      `<w:ins w:id="22" w:author="B" w:date="2024-01-02T00:00:00Z">${run('inserted inside the move')}</w:ins></w:moveTo><w:moveToRangeEnd w:id="20"/>`,
  ),
  para(
    `${run('Ruby: ')}<w:r><w:ruby><w:rubyPr><w:hps w:val="11"/><w:hpsRaise w:val="20"/><w:hpsBaseText w:val="22"/><w:lid w:val="ja-JP"/></w:rubyPr>` +
      '<w:rt><w:r><w:t>とうきょう</w:t></w:r></w:rt><w:rubyBase><w:r><w:t>東京</w:t></w:r></w:rubyBase></w:ruby></w:r>',
  ),
].join('');
const CONSTRUCT_TEXTS = ['Text of the innermost table.', 'Choose an item.', 'inserted inside the move', 'とうきょう', '東京'];

const zip = (entries) => writeZip(entries.map(([name, text]) => ({ name, data: Buffer.from(text, 'utf8') })));

const DOCUMENTS = {
  'no-styles.docx': zip(packageEntries(para(run('A document without a styles part.')), { styles: false })),
  'two-main-parts.docx': zip([...packageEntries(para(run('The first main part.'))), ['word/document.xml', main(para(run('A second main part.')))]]),
  // A hyperlink word inside a bidirectional embedding, which the engine's writer drops.
  'constructs.docx': zip(packageEntries(CONSTRUCTS)),
  'loses-text.docx': zip(
    packageEntries(para(`<w:hyperlink w:anchor="target">${run('the first ')}<w:dir w:val="ltr">${run('one')}</w:dir>${run(' here')}</w:hyperlink>`)),
  ),
};

const pane = '.documentPane[data-active="true"]';
const REFUSED = '保存已取消：导出的文档会丢失原文内容。文件没有写入，更改仍保留在打开的文档中，可以撤销。';

let env;
let session;
let dir;

before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'vrel-e2e-packages-'));
  for (const [name, bytes] of Object.entries(DOCUMENTS)) writeFileSync(join(dir, name), bytes);
  env = await startAll({ withWindowManager: true });
  session = await startSession(env.driver);
});

after(async () => {
  await session?.close();
  await env?.stop();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const untilState = (check, what, timeout = 20000) =>
  waitFor(async () => {
    const state = await workspaceState(session);
    return check(state) && state;
  }, { timeout, what });
const activeTab = (state) => state.tabs.find((tab) => tab.active);
const shownText = () => withController(session, pane, 'return controller.extractDocument().blocks.map((b) => b.text).join("\\n");');

async function open(name) {
  await openThroughDialog(session, env.display, '.openButton, .tabs .add', join(dir, name));
  await waitForRenderedPage(session, name);
}

async function close(name) {
  await session.click(await session.find('.tabs .tab[data-active="true"] .close'));
  await untilState((state) => !state.tabs.some((tab) => tab.name === name), `${name} closed`);
}

async function change(name, word) {
  const applied = await applyTextInsert(session, word, { actionId: `act_${word}` });
  assert.equal(applied.error, undefined, `${name}: ${applied.error}`);
  await untilState((state) => activeTab(state)?.dirty, `${name} marked unsaved`);
  await session.click(await session.find(`${pane} .toolbarSave`));
}

for (const [name, shown, word, check] of [
  [
    'no-styles.docx',
    'A document without a styles part.',
    'Stylesmarker',
    (entries) => assert.match(entries.find((entry) => entry.name === 'word/styles.xml')?.data.toString('utf8') ?? '', /w:styleId="Normal"/, 'a styles part'),
  ],
  [
    'two-main-parts.docx',
    'The first main part.',
    'Firstmarker',
    (entries) => assert.equal(entries.filter((entry) => entry.name === 'word/document.xml').length, 1, 'one main part'),
  ],
]) {
  test(`${name} is saved after a change and opens again with it`, { timeout: 600000 }, async () => {
    await open(name);
    const before = await shownText();
    assert.match(before, new RegExp(shown));
    assert.doesNotMatch(before, /second main part/);
    const original = sha256(join(dir, name));

    await change(name, word);
    const saved = await untilState((state) => activeTab(state)?.dirty === false, `${name} saved`, 60000);
    assert.equal(saved.error, null, 'no failure shown');
    assert.notEqual(sha256(join(dir, name)), original, 'the file was written');
    const entries = zipEntries(readFileSync(join(dir, name)));
    check(entries);
    assert.match(entries.find((entry) => entry.name === 'word/document.xml').data.toString('utf8'), new RegExp(word));

    await close(name);
    await open(name);
    const again = await shownText();
    assert.match(again, new RegExp(shown));
    assert.match(again, new RegExp(word));
    await close(name);
  });
}

test('tables within tables, nested controls, an insertion in a move and a ruby reading are on the page, and stay after a change, a save and a reopen', { timeout: 600000 }, async () => {
  const name = 'constructs.docx';
  // A ruby's reading is drawn by a style rule above its base, so it is read from what the rule draws.
  const pageText = () =>
    session.execute(`const mount = document.querySelector('${pane} .documentMount');
      if (!mount) return '';
      const readings = [...mount.querySelectorAll('[data-ruby-text]')].map((base) => getComputedStyle(base, '::before').content);
      return [mount.innerText, ...readings].join('\\n');`);
  const missing = (text) => CONSTRUCT_TEXTS.filter((expected) => !text.includes(expected));
  await open(name);
  assert.deepEqual(missing(await pageText()), [], 'drawn on the page');
  const original = sha256(join(dir, name));
  await change(name, 'Constructmarker');
  const saved = await untilState((state) => activeTab(state)?.dirty === false, `${name} saved`, 60000);
  assert.equal(saved.error, null, 'no failure shown');
  assert.notEqual(sha256(join(dir, name)), original, 'the file was written');
  await close(name);
  await open(name);
  const again = await waitFor(async () => {
    const text = await pageText();
    return text.includes('Constructmarker') && text;
  }, { what: 'the change on the reopened page' });
  assert.deepEqual(missing(again), [], 'drawn again after the reopen');
  await close(name);
});

test('a save the text check refuses says what became of the change, and writes nothing', { timeout: 600000 }, async () => {
  const name = 'loses-text.docx';
  await open(name);
  const original = sha256(join(dir, name));
  await change(name, 'Refusedmarker');
  const refused = await untilState((state) => state.error?.includes(REFUSED) && activeTab(state)?.dirty === true, 'the refusal', 60000);
  assert.equal(activeTab(refused).dirty, true, 'the document stays unsaved');
  assert.equal(sha256(join(dir, name)), original, 'the file is as it was');
  assert.match(await shownText(), /Refusedmarker/, 'the change stays in the open document');
});
