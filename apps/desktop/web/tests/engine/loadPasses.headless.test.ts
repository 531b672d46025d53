// @vitest-environment node
// The load passes that walk the whole document once when a batch of
// transactions carries many steps: a table-heavy document (generated, well
// past that bound) still loads with one unique block identity per block, its
// text whole and every table's style settled. A small document takes the
// ranged path; both must agree on what a block looks like.
import { beforeEach, expect, test, vi } from 'vitest';
import { Editor } from 'superdoc/super-editor';
import { generatedTableHeavyDocument } from '../../../../../bench/engine/documents.mjs';
import { docxCorpus } from '../fixtures';

vi.setConfig({ testTimeout: 180_000 });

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
