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
