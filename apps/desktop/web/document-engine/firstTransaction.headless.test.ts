// @vitest-environment node
// A long document's first transaction gives thousands of nodes their block
// ids, revisions and run-property keys in one pass instead of one step at a
// time. What the load leaves behind must be what the step-at-a-time load left:
// the same document, the same steps seen by every plugin, unique ids that
// extraction reports the same way twice, and whole-body formatting that still
// reaches every run of a long document.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { Editor } from 'superdoc/super-editor';
import { generatedDocument, generatedTableHeavyDocument } from '../../../../bench/engine/documents.mjs';
import { createDocumentFacet, type FacetHost } from './documentFacet';
import { docxCorpus, docxFixturesDir } from '../tests/fixtures';
import { headlessEditors } from '../tests/headlessEditor';

// Each document is loaded twice, once the slow way: minutes on a busy machine.
vi.setConfig({ testTimeout: 300_000 });

// The generated documents borrow the package of a corpus document.
const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

type Json = Record<string, unknown>;
type Step = { toJSON(): Json };
type Transaction = { steps: Step[]; setNodeMarkup(pos: number, type: null, attrs: Json, marks: unknown): Transaction };
type TransactionPrototype = { deferNodeMarkup(this: Transaction, pos: number, attrs: Json, marks: unknown): Transaction };
type StatePrototype = { applyTransaction(this: unknown, tr: unknown): { transactions: Transaction[] } };

const open = headlessEditors();

// The engine's state and transaction classes are not exported; a first small
// document hands them over.
async function engineClasses() {
  const editor = await open(generatedDocument(1));
  const state = editor.state as unknown as { constructor: { prototype: StatePrototype }; tr: object };
  return { statePrototype: state.constructor.prototype, transactionPrototype: Object.getPrototypeOf(state.tr) as TransactionPrototype };
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

/** JSON with each random id replaced by its order of first appearance. */
function normalised(value: unknown, ids = new Map<string, number>()) {
  return JSON.stringify(value, (_key, v) => {
    if (typeof v !== 'string' || !UUID.test(v)) return v;
    if (!ids.has(v)) ids.set(v, ids.size);
    return `id#${ids.get(v)}`;
  });
}

/** Loads a document and records what the load left: its state and every step of its transactions. */
async function load(bytes: Uint8Array, classes: Awaited<ReturnType<typeof engineClasses>>, stepAtATime: boolean) {
  const { statePrototype, transactionPrototype } = classes;
  const apply = statePrototype.applyTransaction;
  const defer = transactionPrototype.deferNodeMarkup;
  const transactions: Transaction[][] = [];
  statePrototype.applyTransaction = function (this: unknown, tr: unknown) {
    const result = apply.call(this, tr);
    transactions.push(result.transactions);
    return result;
  };
  // The way the load worked before: each node's change its own step, at once.
  if (stepAtATime) transactionPrototype.deferNodeMarkup = function (pos, attrs, marks) {
    return this.setNodeMarkup(pos, null, attrs, marks);
  };
  let editor: Editor;
  try {
    editor = await open(bytes);
  } finally {
    statePrototype.applyTransaction = apply;
    transactionPrototype.deferNodeMarkup = defer;
  }
  const ids = new Map<string, number>();
  const state = editor.state as unknown as { doc: { toJSON(): Json }; selection: { toJSON(): Json }; storedMarks: unknown };
  return {
    editor,
    doc: normalised(state.doc.toJSON(), ids),
    selection: JSON.stringify(state.selection.toJSON()),
    storedMarks: JSON.stringify(state.storedMarks),
    steps: transactions.map((batch) => batch.map((tr) => normalised(tr.steps.map((step) => step.toJSON()), ids))),
    stepCount: transactions.flat().reduce((count, tr) => count + tr.steps.length, 0),
  };
}

function blockIds(editor: Editor) {
  const ids: string[] = [];
  editor.state.doc.descendants((node) => {
    if (node.isBlock && node.type.spec.attrs?.sdBlockId) ids.push(String(node.attrs.sdBlockId));
  });
  return ids;
}

function facetOver(editor: Editor) {
  const host: FacetHost = { activeEditor: editor as never, config: { documentMode: 'viewing' } };
  return createDocumentFacet(host, { begin: () => () => [] });
}

const documents: [string, () => Uint8Array][] = [
  ['a generated 60-page document', () => generatedDocument(60)],
  ['generated tables, nested ones and long runs', () => generatedTableHeavyDocument({ tables: 6 })],
  ['txt-font-props.docx (few blocks, changed one at a time)', () => readFileSync(join(docxFixturesDir, 'txt-font-props.docx'))],
];

describe.each(documents)('%s', (_name, bytes) => {
  test('loads to the same state, through the same steps, as one step at a time', async () => {
    const classes = await engineClasses();
    const before = await load(bytes(), classes, true);
    const now = await load(bytes(), classes, false);
    expect(now.stepCount).toBeGreaterThan(0);
    expect(now.stepCount).toBe(before.stepCount);
    expect(now.doc).toBe(before.doc);
    expect(now.selection).toBe(before.selection);
    expect(now.storedMarks).toBe(before.storedMarks);
    expect(now.steps).toEqual(before.steps);

    const ids = blockIds(now.editor);
    expect(ids.length).toBe(blockIds(before.editor).length);
    expect(ids.every((id) => UUID.test(id))).toBe(true);
    expect(new Set(ids).size).toBe(ids.length);
    const facet = facetOver(now.editor);
    const first = facet.extract();
    expect(first.blocks.map((block) => [block.nodeId, block.text])).toEqual(facetOver(before.editor).extract().blocks.map((block) => [block.nodeId, block.text]));
    expect(facet.extract().blocks.map((block) => block.nodeId)).toEqual(first.blocks.map((block) => block.nodeId));
    expect(blockIds(now.editor)).toEqual(ids);
  });
});

test('SimSun 12 over the whole body of a long document reaches every run and is verified', async () => {
  const editor = await open(generatedDocument(60));
  expect(blockIds(editor).length).toBeGreaterThan(256);
  const facet = facetOver(editor);
  const input = {
    schemaVersion: 'vrel-document-actions/1.2',
    actionId: 'act_long_body',
    summary: '测试修改',
    expectedRevision: facet.extract().revision,
    operations: [{ id: 'op_1', op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { fontFamily: 'SimSun', fontSize: 12 } } }],
  };
  expect(facet.previewActions!(input).steps[0]).toMatchObject({ effect: 'changed', matchCount: 1 });
  const result = facet.applyActions!(input);
  expect(result.changedOperationCount).toBe(1);
  let runs = 0;
  let simSun = 0;
  editor.state.doc.descendants((node) => {
    if (node.type.name !== 'run' || node.textContent.length === 0) return true;
    runs += 1;
    const family = (node.attrs.runProperties as { fontFamily?: Record<string, string> } | null)?.fontFamily;
    if (family && Object.values(family).includes('SimSun')) simSun += 1;
    return false;
  });
  expect(runs).toBeGreaterThan(256);
  expect(simSun).toBe(runs);
  const undone = facet.undoAction!({ actionId: input.actionId, expectedRevision: result.receipt.revision.after });
  expect(undone.noop).toBe(false);
});
