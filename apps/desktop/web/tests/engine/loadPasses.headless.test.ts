// @vitest-environment node
// The load passes that walk the whole document once when a batch of
// transactions carries many steps: a table-heavy document (generated, well
// past that bound) still loads with one unique block identity per block, its
// text whole and every table's style settled. A small document takes the
// ranged path; both must agree on what a block looks like. On a long flat
// document the passes cost the same per block as on a short one.
import { beforeEach, expect, test, vi } from 'vitest';
import { Editor } from 'superdoc/super-editor';
import { generatedDocument, generatedTableHeavyDocument } from '../../../../../bench/engine/documents.mjs';
import { docxCorpus } from '../fixtures';
import { docxPackage } from '../docxPackage';

vi.setConfig({ testTimeout: 300_000 });

// The generated documents borrow the package of a corpus document.
const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

async function load(bytes: Buffer) {
  return Editor.open(bytes, { isHeadless: true, telemetry: { enabled: false } });
}

function blocks(editor: Editor) {
  const ids: string[] = [];
  let tablesUnsettled = 0;
  let text = '';
  editor.state.doc.descendants((node) => {
    if (node.isBlock && node.type.spec.attrs?.sdBlockId) ids.push(String(node.attrs.sdBlockId));
    if (node.type.name === 'table' && node.attrs.needsTableStyleNormalization === true) tablesUnsettled += 1;
    if (node.isText) text += node.text;
  });
  return { ids, tablesUnsettled, text };
}

test.each([
  ['many tables, nested ones and long runs', { tables: 8 }],
  ['one small table', { tables: 1, rows: 2, columns: 2, runWords: 3 }],
])('%s: unique block ids, whole text, settled tables', async (_name, options) => {
  const editor = await load(generatedTableHeavyDocument(options));
  try {
    const { ids, tablesUnsettled, text } = blocks(editor);
    expect(ids.length).toBeGreaterThan(0);
    expect(ids.every((id) => id !== 'null' && id !== 'undefined' && id.length > 0)).toBe(true);
    expect(new Set(ids).size).toBe(ids.length);
    expect(tablesUnsettled).toBe(0);
    for (let t = 0; t < (options.tables ?? 1); t += 1) expect(text).toContain(`T${t} C0`);
  } finally {
    editor.destroy();
  }
});

// Finding the child that holds a position walked the children from the first
// one, and the table fix-up's search for unchanged children did the same once
// every block had changed: each block's look-ups cost as many steps as there
// are blocks before it. Steps here are reads of a child by its index, which
// every such walk makes.
test('the load passes read a bounded number of children per block, on 800 pages as on 100', async () => {
  const first = await load(generatedDocument(1));
  const fragment = (first.state.doc.content.constructor as unknown as { prototype: { child(index: number): unknown } }).prototype;
  first.destroy();
  const child = fragment.child;
  let reads = 0;
  fragment.child = function (this: unknown, index: number) {
    reads += 1;
    return child.call(this, index);
  };
  const perBlock = async (pages: number) => {
    reads = 0;
    const editor = await load(generatedDocument(pages));
    const counted = reads;
    let blocks = 0;
    editor.state.doc.descendants((node) => {
      if (node.isBlock) blocks += 1;
    });
    editor.destroy();
    expect(blocks).toBeGreaterThan(pages * 7);
    return counted / blocks;
  };
  try {
    const short = await perBlock(100);
    const long = await perBlock(800);
    expect(long).toBeLessThan(short * 1.5);
  } finally {
    fragment.child = child;
  }
});

// A drawing the converter keeps whole (a diagram, a picture that is only
// linked) sits inside its run as content the run's type does not allow: the
// run-properties pass cannot give that run new attributes. That run keeps the
// ones it was loaded with, every other run gets its own, and the console
// hears of it once, whether the pass changes a few runs one by one or many
// together.
const DRAWING_NS = 'xmlns:wp="http://schemas.openxmlformats.org/drawingml/2006/wordprocessingDrawing" xmlns:a="http://schemas.openxmlformats.org/drawingml/2006/main"';
const diagramRun =
  `<w:r><w:rPr><w:noProof/></w:rPr><w:drawing><wp:inline ${DRAWING_NS}><wp:extent cx="2575560" cy="964504"/><wp:docPr id="3" name="Diagram 3"/>` +
  '<a:graphic><a:graphicData uri="http://schemas.openxmlformats.org/drawingml/2006/diagram">' +
  '<dgm:relIds xmlns:dgm="http://schemas.openxmlformats.org/drawingml/2006/diagram" r:dm="rId90" r:lo="rId91" r:qs="rId92" r:cs="rId93"/>' +
  '</a:graphicData></a:graphic></wp:inline></w:drawing></w:r>';
const boldRun = (i: number) => `<w:r><w:rPr><w:b/></w:rPr><w:t>bold ${i}</w:t></w:r>`;

test.each([
  ['a few runs, changed one by one', 3],
  ['many runs, changed together', 400],
])('%s: a run that cannot take its properties keeps them as loaded, the others get theirs', async (_name, runs) => {
  const body = `<w:p>${boldRun(0)}${diagramRun}</w:p>` + Array.from({ length: runs }, (_, i) => `<w:p>${boldRun(i + 1)}</w:p>`).join('');
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  const editor = await load(Buffer.from(docxPackage(body)));
  try {
    let bold = 0;
    let boldWithKeys = 0;
    let odd = 0;
    editor.state.doc.descendants((node) => {
      if (node.type.name !== 'run') return;
      if (!node.type.validContent(node.content)) odd += 1;
      else if (node.textContent.startsWith('bold ')) {
        bold += 1;
        if ((node.attrs.runPropertiesInlineKeys as string[] | null)?.includes('bold')) boldWithKeys += 1;
      }
    });
    expect(odd).toBe(1);
    expect(bold).toBe(runs + 1);
    expect(boldWithKeys).toBe(bold);
    const told = warn.mock.calls.filter((call) => String(call[0]).includes('keep the attributes they were loaded with'));
    expect(told).toHaveLength(1);
  } finally {
    warn.mockRestore();
    editor.destroy();
  }
});

// The build in slices applies its load passes as steps. A pass that throws
// there appends nothing and the others still run, as a dispatch would have
// it: the document opens without that one pass.
test('a load pass that throws in a build in slices is left out, and said once', async () => {
  const editor = await load(Buffer.from(docxPackage('<w:p><w:r><w:t>text</w:t></w:r></w:p>')));
  const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
  try {
    type State = typeof editor.state & { applyTransactionSteps(tr: unknown): Generator<unknown, { state: typeof editor.state }> };
    const Plugin = editor.state.plugins[0].constructor as new (spec: object) => (typeof editor.state.plugins)[number];
    const failing = new Plugin({
      appendTransaction() {
        throw new RangeError('a pass that cannot go on');
      },
    });
    const marking = new Plugin({
      appendTransaction: (trs: { getMeta(key: string): unknown }[], _old: unknown, state: typeof editor.state) =>
        trs.some((tr) => tr.getMeta('marked')) ? null : state.tr.setMeta('marked', true).insertText('!', 2),
    });
    const state = editor.state.reconfigure({ plugins: [failing, marking] }) as State;
    const steps = state.applyTransactionSteps(state.tr.insertText('>', 2));
    let next = steps.next();
    while (!next.done) next = steps.next();
    expect(next.value.state.doc.textContent).toBe('!>text');
    expect(warn.mock.calls.filter((call) => String(call[0]).includes('A load pass'))).toHaveLength(1);
  } finally {
    warn.mockRestore();
    editor.destroy();
  }
});
