// @vitest-environment node
// A preview says what apply will do, a receipt says what apply did, and an
// undo brings the document back, on the real engine: table steps with nothing
// to do are refused before anyone confirms them and change nothing when
// applied anyway; an undone font change gives the text back its marks and run
// properties; an apply at the history's limit is judged by what it added.
import { beforeEach, describe, expect, test, vi } from 'vitest';
import { docxPackage } from '../docxPackage';
import { docxCorpus } from '../fixtures';
import { actionFor, documentOpener, formattingOf, modelOf, refusal, type OpenedDocument, type Rec } from './actionRun';

vi.setConfig({ testTimeout: 120_000 });

const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

const open = documentOpener();
const wouldNotChange = 'ui.document action operation op_1 would not change the document.';

describe('table steps with nothing to do', () => {
  // document, block type, which block, op, args
  const cases: [string, string, number, string, Rec][] = [
    ...[0, 1, 2, 3].map((i): [string, string, number, string, Rec] => ['tbl-cell-access.docx', 'table', i, 'tables.distributeRows', {}]),
    ['tbl-props.docx', 'table', 0, 'tables.distributeRows', {}],
    ['tbl-props.docx', 'table', 1, 'tables.distributeRows', {}],
    ['tbl-2x2-table.docx', 'table', 0, 'tables.distributeRows', {}],
    ['tbl-cell-access.docx', 'table', 0, 'tables.setStyleOption', { flag: 'bandedRows', enabled: true }],
    ['tbl-cell-access.docx', 'tableCell', 0, 'tables.unmergeCells', {}],
    ['tbl-cell-access.docx', 'tableCell', 0, 'tables.convertFromText', { delimiter: 'tab' }],
    ['tbl-having-applied-style.docx', 'table', 0, 'tables.clearStyle', {}],
  ];

  test.each(cases)('%s %s %i: %s %j is refused at preview and applies nothing', async (name, nodeType, index, op, args) => {
    const opened = await open(name);
    const nodeId = opened.ids(nodeType)[index];
    expect(nodeId).toBeTruthy();
    const input = actionFor(opened, [{ op, target: { kind: 'block', nodeType, nodeId }, args }]);
    const model = modelOf(opened.editor);
    expect(refusal(() => opened.facet.previewActions!(input))).toBe(wouldNotChange);
    expect(refusal(() => opened.facet.applyActions!(input))).toBe(wouldNotChange);
    expect(opened.facet.extract().revision).toBe('0');
    expect(opened.doc.history.get().undoDepth).toBe(0);
    expect(modelOf(opened.editor)).toBe(model);
  });

  const changes: [string, number, string, Rec][] = [
    ['tbl-cell-access.docx', 0, 'tables.setStyleOption', { flag: 'bandedRows', enabled: false }],
    ['tbl-having-applied-style.docx', 1, 'tables.clearStyle', {}],
    ['tbl-cell-access.docx', 0, 'tables.insertRow', { rowIndex: 0, position: 'below', count: 1 }],
  ];

  test.each(changes)('%s table %i: %s %j is previewed as a change, applied, and undone', async (name, index, op, args) => {
    const opened = await open(name);
    const input = actionFor(opened, [{ op, target: { kind: 'block', nodeType: 'table', nodeId: opened.ids('table')[index] }, args }]);
    const model = modelOf(opened.editor);
    expect(opened.facet.previewActions!(input).steps[0]).toMatchObject({ effect: 'changed', matchCount: 1 });
    expect(modelOf(opened.editor)).toBe(model);
    const result = opened.facet.applyActions!(input);
    expect(result.receipt.revision).toEqual({ before: '0', after: '1' });
    expect(modelOf(opened.editor)).not.toBe(model);
    opened.facet.undoAction!({ actionId: input.actionId, expectedRevision: '1' });
    expect(modelOf(opened.editor)).toBe(model);
  });
});

describe('the only row, column or cell of a table', () => {
  const cell = (text: string) => `<w:tc><w:p><w:r><w:t>${text}</w:t></w:r></w:p></w:tc>`;
  const table = (rows: string[][]) =>
    docxPackage(
      `<w:tbl><w:tblGrid>${rows[0].map(() => '<w:gridCol w:w="2000"/>').join('')}</w:tblGrid>${rows.map((row) => `<w:tr>${row.map(cell).join('')}</w:tr>`).join('')}</w:tbl><w:p/>`,
    );
  const onlyRow = 'INVALID_TARGET — tables.deleteRow: the table has only one row, which cannot be deleted; delete the table instead (tables.delete).';
  const onlyColumn = 'INVALID_TARGET — tables.deleteColumn: the table has only one column, which cannot be deleted; delete the table instead (tables.delete).';
  const onlyCell = 'INVALID_TARGET — tables.deleteCell: the table has only one cell, which cannot be deleted; delete the table instead (tables.delete).';
  // table, target type, op, args, the refusal (null: it changes the document)
  const cases: [string, string[][], string, string, Rec, string | null][] = [
    ['1×1', [['A']], 'table', 'tables.deleteRow', { rowIndex: 0 }, onlyRow],
    ['1×1', [['A']], 'tableRow', 'tables.deleteRow', {}, onlyRow],
    ['1×1', [['A']], 'table', 'tables.deleteColumn', { columnIndex: 0 }, onlyColumn],
    ['1×1', [['A']], 'tableCell', 'tables.deleteCell', {}, onlyCell],
    ['1×1', [['A']], 'tableCell', 'tables.deleteCell', { mode: 'shiftLeft' }, onlyCell],
    ['1×2', [['A', 'B']], 'table', 'tables.deleteRow', { rowIndex: 0 }, onlyRow],
    ['2×1', [['A'], ['B']], 'table', 'tables.deleteColumn', { columnIndex: 0 }, onlyColumn],
    ['1×2', [['A', 'B']], 'table', 'tables.deleteColumn', { columnIndex: 0 }, null],
    ['2×1', [['A'], ['B']], 'table', 'tables.deleteRow', { rowIndex: 0 }, null],
  ];

  test.each(cases)('%s table, %s target: %s %j', async (_size, rows, nodeType, op, args, refused) => {
    const opened = await open(table(rows));
    const input = actionFor(opened, [{ op, target: { kind: 'block', nodeType, nodeId: opened.ids(nodeType)[0] }, args }]);
    const model = modelOf(opened.editor);
    if (refused === null) {
      expect(opened.facet.previewActions!(input).steps[0]).toMatchObject({ effect: 'changed', matchCount: 1 });
      opened.facet.applyActions!(input);
      expect(modelOf(opened.editor)).not.toBe(model);
      return;
    }
    expect(refusal(() => opened.facet.previewActions!(input))).toBe(refused);
    expect(refusal(() => opened.facet.applyActions!(input))).toBe(refused);
    expect(modelOf(opened.editor)).toBe(model);
    expect(opened.doc.history.get().undoDepth).toBe(0);
  });
});

describe('undoing a font change on txt-font-props.docx', () => {
  const targets: [string, (opened: OpenedDocument) => Rec][] = [
    ['the whole body', () => ({ kind: 'document', scope: 'body' })],
    ['the first block', (opened) => ({ kind: 'block', nodeType: 'paragraph', nodeId: opened.facet.extract().blocks[0].nodeId })],
    ['a text match', () => ({ kind: 'text', pattern: 'paragraph', occurrence: 'all' })],
  ];
  const patches: Rec[] = [{ fontFamily: 'SimSun' }, { fontSize: 12 }, { fontFamily: 'SimSun', fontSize: 12, color: '336699' }];

  test.each(targets.flatMap(([name, target]) => patches.map((inline) => [`${name}, ${JSON.stringify(inline)}`, target, inline] as const)))(
    '%s: the marks and run properties come back as they were',
    async (_name, target, inline) => {
      const opened = await open('txt-font-props.docx');
      const formatting = formattingOf(opened.editor);
      const model = modelOf(opened.editor);
      expect(formatting.some((line) => line.includes('family=Avenir Black'))).toBe(true);
      expect(formatting.some((line) => line.includes('"fontSizeCs":28'))).toBe(true);
      const input = actionFor(opened, [{ op: 'format.apply', target: target(opened), args: { inline } }]);
      const result = opened.facet.applyActions!(input);
      expect(formattingOf(opened.editor)).not.toEqual(formatting);
      opened.facet.undoAction!({ actionId: input.actionId, expectedRevision: result.receipt.revision.after });
      expect(formattingOf(opened.editor)).toEqual(formatting);
      expect(modelOf(opened.editor)).toBe(model);
    },
  );
});

test.each([{ bold: true }, { fontFamily: 'SimSun', fontSize: 12 }])('undoing %j on the heading of par-known-styles.docx gives its run properties back', async (inline) => {
  const opened = await open('par-known-styles.docx');
  const heading = opened.facet.extract().blocks.find((block) => block.type === 'heading')!;
  const formatting = formattingOf(opened.editor);
  const model = modelOf(opened.editor);
  expect(formatting.some((line) => line.includes('"boldCs":true'))).toBe(true);
  const input = actionFor(opened, [{ op: 'format.apply', target: { kind: 'block', nodeType: 'heading', nodeId: heading.nodeId }, args: { inline } }]);
  const result = opened.facet.applyActions!(input);
  opened.facet.undoAction!({ actionId: input.actionId, expectedRevision: result.receipt.revision.after });
  expect(formattingOf(opened.editor)).toEqual(formatting);
  expect(modelOf(opened.editor)).toBe(model);
});

describe('an apply at the limit of the undo history', () => {
  test('is reported applied with its one entry when the history drops its oldest entries, and its undo works', async () => {
    const opened = await open('par-known-paragraphs.docx');
    // The same limit as the engine's 10,000 entries, made small so that the
    // history overflows within a few dozen applies.
    type HistoryPlugin = { key: string; spec: { config: { depth: number } } };
    const plugins = (opened.editor as unknown as { state: { plugins: HistoryPlugin[] } }).state.plugins;
    plugins.find((plugin) => plugin.key === 'history$')!.spec.config.depth = 4;
    const paragraph = opened.facet.extract().blocks[1].nodeId;
    const depths: number[] = [];
    let last: { actionId: string; after: string } | null = null;
    for (let i = 0; i < 30; i += 1) {
      const input = actionFor(opened, [{ op: 'text.insert', target: { kind: 'block', nodeType: 'paragraph', nodeId: paragraph }, args: { position: 'after', content: { text: 'x' } } }]);
      const result = opened.facet.applyActions!(input);
      depths.push(opened.doc.history.get().undoDepth);
      last = { actionId: input.actionId as string, after: result.receipt.revision.after };
    }
    // The history grew to 24 entries (its limit and 20 more); the next apply
    // added one and dropped the oldest 21.
    expect(depths.slice(22, 25)).toEqual([23, 24, 4]);
    expect(opened.facet.extract().blocks[1].text).toBe(`Normal paragraph${'x'.repeat(30)}`);
    opened.facet.undoAction!({ actionId: last!.actionId, expectedRevision: last!.after });
    expect(opened.facet.extract().blocks[1].text).toBe(`Normal paragraph${'x'.repeat(29)}`);
  });
});

describe('formats over what the runs already hold', () => {
  test('bold on text already bold is previewed as nothing to do', async () => {
    const opened = await open('par-known-paragraphs.docx');
    const operation = { op: 'format.apply', target: { kind: 'text', pattern: 'Normal paragraph', occurrence: 'first' }, args: { inline: { bold: true } } };
    opened.facet.applyActions!(actionFor(opened, [operation]));
    expect(refusal(() => opened.facet.previewActions!(actionFor(opened, [operation])))).toBe(wouldNotChange);
  });

  test('a whole-document font whose East Asian and complex-script slots came from elsewhere applies and verifies', async () => {
    const opened = await open('../docx-poi/TestDocument.docx');
    const input = actionFor(opened, [{ op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { fontFamily: '宋体' } } }]);
    expect(refusal(() => opened.facet.applyActions!(input))).toBeNull();
  });
});
