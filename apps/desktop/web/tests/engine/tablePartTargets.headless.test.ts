// @vitest-environment node
// Rows and cells as the targets the operation catalogue offers them for, and a
// bound selection for structural.replace, on the real engine: each is
// previewed (nothing changes), applied (the change is where it belongs) and
// undone (the document model is back as it was, marks included).
import { beforeEach, describe, expect, test, vi } from 'vitest';
import type { Editor } from 'superdoc/super-editor';
import { tableBlockIndex, type TablesEditor } from '../../document-engine/tablesFacet';
import type { ExtractResult } from '../../document-engine/types';
import { docxCorpus } from '../fixtures';
import { documentOpener, type OpenedDocument } from './actionRun';

vi.setConfig({ testTimeout: 60_000 });
const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

type Rec = Record<string, unknown>;
const open = documentOpener();
type Opened = OpenedDocument;

let sequence = 0;
function action(facet: Opened['facet'], op: string, target: Rec, args: Rec, extra: Rec = {}): Rec {
  sequence += 1;
  return {
    schemaVersion: 'vrel-document-actions/1.2',
    actionId: `cell_${sequence}`,
    summary: '测试修改',
    expectedRevision: facet.extract().revision,
    operations: [{ id: 'op_1', op, target, args }],
    ...extra,
  };
}

// The model as JSON, without the per-block edit counter, which an undo moves on rather than back.
const model = (editor: Editor) =>
  JSON.stringify((editor as unknown as { state: { doc: { toJSON(): unknown } } }).state.doc.toJSON(), (key, value) => (key === 'sdBlockRev' ? undefined : value));
type Block = ExtractResult['blocks'][number];
const cellOf = (blocks: Block[], table: number, row: number, column: number) =>
  blocks.filter((b) => b.tableContext?.tableOrdinal === table && b.tableContext.rowIndex === row && b.tableContext.columnIndex === column).map((b) => b.text);

/** Preview changes nothing, apply shows the change, undo gives back the same document model. */
function roundTrip(opened: Opened, input: Rec, check: (after: Block[], before: Block[]) => void) {
  const { facet, editor } = opened;
  const before = facet.extract().blocks;
  const modelBefore = model(editor);
  const preview = facet.previewActions!(input);
  expect(preview.steps[0]).toMatchObject({ effect: 'changed', matchCount: 1 });
  expect(model(editor)).toBe(modelBefore);
  const result = facet.applyActions!(input);
  expect(result.changedOperationCount).toBe(1);
  check(facet.extract().blocks, before);
  facet.undoAction!({ actionId: input.actionId, expectedRevision: result.receipt.revision.after });
  expect(model(editor)).toBe(modelBefore);
}

describe('a table cell as the block of a text operation (tbl-cell-access.docx, cell "1")', () => {
  // The cell by the node id a point's entity names it by (the context menu's binding).
  const cell = (opened: Opened) => {
    const index = tableBlockIndex(opened.editor as unknown as TablesEditor);
    const table = index.resolve('table', opened.ids('table')[0])!.node;
    return { kind: 'block', nodeType: 'tableCell', nodeId: index.idOf(table.child(0).child(0))! };
  };
  test.each([
    ['text.rewrite', { replacement: { text: '改写' } }, ['改写']],
    ['text.insert', { position: 'before', content: { text: '前' } }, ['前1']],
    ['text.insert', { position: 'after', content: { text: '后' } }, ['1后']],
    ['text.delete', {}, ['']],
  ])('%s %j', async (op, args, expected) => {
    const opened = await open('tbl-cell-access.docx');
    roundTrip(opened, action(opened.facet, op, cell(opened), args), (after, before) => {
      expect(cellOf(after, 0, 0, 0)).toEqual(expected);
      expect(after).toHaveLength(before.length);
      expect(cellOf(after, 0, 0, 1)).toEqual(['2']);
    });
  });

  test('format.apply makes the cell’s text bold, and only it', async () => {
    const opened = await open('tbl-cell-access.docx');
    const boldTexts = () => {
      const found: string[] = [];
      (opened.editor as unknown as { state: { doc: { descendants(f: (n: { isText?: boolean; text?: string; marks: { type: { name: string } }[] }) => void): void } } }).state.doc.descendants((node) => {
        if (node.isText && node.marks.some((mark) => mark.type.name === 'bold')) found.push(node.text ?? '');
      });
      return found;
    };
    const boldBefore = boldTexts();
    roundTrip(opened, action(opened.facet, 'format.apply', cell(opened), { inline: { bold: true } }), () => expect(boldTexts()).toEqual([...boldBefore, '1']));
  });

  test('format.apply centres the cell’s paragraph', async () => {
    const opened = await open('tbl-cell-access.docx');
    type Walk = { descendants(f: (n: { type: { name: string }; textContent: string; attrs: { paragraphProperties?: { justification?: string } } }) => void): void };
    const centred = () => {
      const found: string[] = [];
      (opened.editor as unknown as { state: { doc: Walk } }).state.doc.descendants((node) => {
        if (node.type.name === 'paragraph' && node.attrs.paragraphProperties?.justification === 'center') found.push(node.textContent);
      });
      return found;
    };
    const before = centred();
    roundTrip(opened, action(opened.facet, 'format.apply', cell(opened), { alignment: 'center' }), () => expect(centred()).toEqual([...before, '1']));
  });
});

describe('a row or a cell as the anchor of a new block (tbl-cell-access.docx, first table)', () => {
  test.each([
    ['create.paragraph', 'tableRow', 1, 'before', { text: '新增段落' }],
    ['create.heading', 'tableRow', 1, 'after', { text: '新增标题', level: 2 }],
    ['create.paragraph', 'tableCell', 4, 'before', { text: '新增段落' }],
    ['create.heading', 'tableCell', 4, 'after', { text: '新增标题', level: 2 }],
  ])('%s on a %s (%s), %s', async (op, nodeType, index, position, args) => {
    const opened = await open('tbl-cell-access.docx');
    const nodeId = opened.ids(nodeType)[index as number];
    roundTrip(opened, action(opened.facet, op, { kind: 'block', nodeType, nodeId }, { ...args, position }), (after, before) => {
      expect(after).toHaveLength(before.length + 1);
      const added = after.findIndex((block) => block.text === args.text);
      if (nodeType === 'tableRow') {
        // The table stays whole: the block goes before or after it.
        const firstTable = before.filter((block) => block.tableContext?.tableOrdinal === 0).length;
        expect(added).toBe(position === 'before' ? 0 : firstTable);
        expect(after[added].tableContext).toBeUndefined();
      } else {
        // Cell 4 is row 1, column 1, holding "5".
        expect(after[added].tableContext).toMatchObject({ tableOrdinal: 0, rowIndex: 1, columnIndex: 1 });
        expect(cellOf(after, 0, 1, 1)).toEqual(position === 'before' ? [args.text, '5'] : ['5', args.text]);
      }
      if (op === 'create.heading') expect(after[added].type).toBe('heading');
    });
  });
});

const paragraph = (text: string) => ({ kind: 'paragraph', paragraph: { inlines: [{ kind: 'run', run: { text } }] } });

test('structural.replace of a cell replaces what the cell holds and keeps the cell (tbl-cell-access.docx, cell "5")', async () => {
  const opened = await open('tbl-cell-access.docx');
  const nodeId = opened.ids('tableCell')[4];
  roundTrip(opened, action(opened.facet, 'structural.replace', { kind: 'block', nodeType: 'tableCell', nodeId }, { content: [paragraph('甲'), paragraph('乙')] }), (after, before) => {
    expect(cellOf(after, 0, 1, 1)).toEqual(['甲', '乙']);
    expect(after).toHaveLength(before.length + 1);
    expect(cellOf(after, 0, 1, 0)).toEqual(['4']);
  });
});

describe('structural.replace over a bound selection (par-known-paragraphs.docx)', () => {
  const bound = (blockId: string, start: number, end: number) => ({
    boundTarget: { kind: 'selection', target: { kind: 'selection', start: { kind: 'text', blockId, offset: start }, end: { kind: 'text', blockId, offset: end } } },
  });
  test.each([
    // "Normal paragraph": the whole block, then the word "paragraph" alone.
    ['the whole paragraph', 0, 16, ['Heading Paragraph', '替换段落']],
    ['a part of it', 7, 16, ['Heading Paragraph', 'Normal ', '替换段落']],
  ])('%s', async (_name, start, end, expected) => {
    const opened = await open('par-known-paragraphs.docx');
    roundTrip(
      opened,
      action(opened.facet, 'structural.replace', { kind: 'context' }, { content: paragraph('替换段落') }, bound('00000002', start, end)),
      (after) => expect(after.map((block) => block.text)).toEqual(expected),
    );
  });
});
