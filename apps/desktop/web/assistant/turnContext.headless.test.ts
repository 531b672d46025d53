// @vitest-environment node
// The turn context over real documents through the engine without a page.
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { beforeEach, describe, expect, test } from 'vitest';
import { createDocumentFacet } from '../document-engine/documentFacet';
import type { TableSelectionTarget, TableSnapshot } from '../document-engine/tableSnapshot';
import { createTablesFacet } from '../document-engine/tablesFacet';
import type { BlockNodeAddress } from '../document-engine/types';
import { docxCorpus, docxFixturesDir } from '../tests/fixtures';
import { headlessEditors } from '../tests/headlessEditor';
import { buildSystemPrompt } from './prompts';
import { selectionTarget, tableSelection, tableSelectionTarget, targets } from './testing/contextTargets';
import { buildActiveTargetContext, buildTurnContext, type ContextExtraction, type ContextTarget, type TurnContextController } from './turnContext';

// Without the shared corpus every case here is skipped, with one line saying
// what is missing (a failure under CI).
const corpus = docxCorpus();
beforeEach(({ skip }) => {
  if (corpus === null) skip();
});

const ENGINE_TIMEOUT = 120_000;
const openEditor = headlessEditors();

interface Engine extends TurnContextController {
  tables: TableSnapshot[];
  snapshot(target: TableSelectionTarget | BlockNodeAddress): TableSnapshot | null;
}

async function open(name: string): Promise<Engine> {
  const editor = await openEditor(readFileSync(join(docxFixturesDir, name)));
  const facet = createDocumentFacet({ activeEditor: editor as never, config: { documentMode: 'viewing' } }, { begin: () => () => [] });
  const tables = createTablesFacet(() => editor as never, () => null);
  const snapshot = (target: TableSelectionTarget | BlockNodeAddress) => tables.getSnapshot(target);
  const found = (editor as unknown as { doc: { find(query: unknown): { items: { address: BlockNodeAddress }[] } } }).doc.find({ select: { type: 'node', nodeType: 'table' }, limit: 100 });
  return {
    extractDocument: () => facet.extract() as unknown as ContextExtraction,
    materializeEntity: (entity) => facet.materializeEntity(entity) as never,
    // As the engine host answers: the selection's own table, or the table of the entity.
    getTargetTableSnapshot: (target: ContextTarget) => {
      if (target.kind === 'tableSelection') return snapshot(target.target);
      if (target.kind === 'table') return snapshot({ kind: 'block', nodeType: 'table', nodeId: target.entity.id });
      if (target.kind === 'tableCell') return snapshot({ kind: 'block', nodeType: 'table', nodeId: target.entity.tableId });
      return null;
    },
    validateTableSnapshot: (given) => tables.validate(given),
    tables: found.items.map((item) => snapshot(item.address)!),
    snapshot,
  };
}

/** The structured cells of a table context, without their block records. */
function structuredCells(content: string): unknown[] {
  const json = content.slice(content.indexOf('结构化单元格：\n') + '结构化单元格：\n'.length);
  return (JSON.parse(json) as { content: { kind?: string }[] }[]).map((cell) => ({ ...cell, content: cell.content.map((block) => block.kind) }));
}

describe('turn context on the headless engine', () => {
  test(
    'both paragraphs of par-known-paragraphs.docx selected',
    async () => {
      const engine = await open('par-known-paragraphs.docx');
      const [heading, paragraph] = engine.extractDocument().blocks;
      const target = selectionTarget(
        [
          { blockId: heading.nodeId, range: { start: 0, end: heading.text.length } },
          { blockId: paragraph.nodeId, range: { start: 0, end: paragraph.text.length } },
        ],
        `${heading.text}\n${paragraph.text}`,
      );
      const context = buildTurnContext(engine, 'Make both more formal', target, 'live');
      expect(context.write.selectionStructure).toEqual({
        blockCount: 2,
        blocks: [
          { index: 1, blockId: heading.nodeId, nodeType: 'heading', selectedText: 'Heading Paragraph', fullBlockSelected: true },
          { index: 2, blockId: paragraph.nodeId, nodeType: 'paragraph', selectedText: 'Normal paragraph', fullBlockSelected: true },
        ],
      });
      expect(context.read.content.startsWith('<active_target kind="selection" label="已选文字">\nHeading Paragraph\nNormal paragraph\n</active_target>')).toBe(true);
      expect(context.write.actionScope.blockTargets.map((entry) => entry.nodeId)).toEqual([heading.nodeId, paragraph.nodeId]);
      const prompt = buildSystemPrompt('par-known-paragraphs.docx', context, [], null);
      expect(prompt).toContain('"selectedText": "Normal paragraph"');
    },
    ENGINE_TIMEOUT,
  );

  test(
    'a comment of comments-rich-para.docx',
    async () => {
      const engine = await open('comments-rich-para.docx');
      const comment = engine.extractDocument().comments?.find((entry) => entry.author);
      expect(comment).toBeDefined();
      const context = buildTurnContext(engine, 'What does this comment ask?', targets.comment(comment!.entityId), 'context-action');
      expect(context.read.kind).toBe('comment');
      expect(context.read.content).toContain(`<active_target kind="comment" label="批注">\n批注：${comment!.text}\n锚定文字：${comment!.anchoredText}\n作者：${comment!.author}\n状态：${comment!.status}\n</active_target>`);
      expect(context.write.binding).toBeUndefined();
      expect(context.write.actionScope.document).toBe(true);
    },
    ENGINE_TIMEOUT,
  );

  test(
    'the merged table of tbl-cell-access.docx, whole and as a cell range',
    async () => {
      const engine = await open('tbl-cell-access.docx');
      // The fourth table: "4" spans two rows and two columns.
      const merged = engine.tables.find((table) => table.cells.some((cell) => cell.rowSpan === 2 && cell.columnSpan === 2));
      expect(merged).toBeDefined();
      const table = merged!;
      const id = table.table.nodeId;
      const context = buildTurnContext(engine, 'Summarise this table', targets.table(id), 'context-action');
      expect(context.read.kind).toBe('table');
      expect(context.read.label).toBe('当前文档 · 表格');
      expect(context.read.content.startsWith(`<active_target kind="table" label="表格">\n表格 ID：${id}\n表格尺寸：3 行 × 3 列\n表格内容（TSV）：\n1\t2\t3\n4\t\t6\n\t\t9\n结构化单元格：\n`)).toBe(true);
      const object = buildActiveTargetContext(engine, targets.table(id));
      expect(structuredCells(object.read.content)).toEqual(
        [
          [0, 0, 1, 1, '1'],
          [0, 1, 1, 1, '2'],
          [0, 2, 1, 1, '3'],
          [1, 0, 2, 2, '4'],
          [1, 2, 1, 1, '6'],
          [2, 2, 1, 1, '9'],
        ].map(([rowIndex, columnIndex, rowSpan, columnSpan, text]) => ({ rowIndex, columnIndex, rowSpan, columnSpan, text, content: ['paragraph'], nestedTables: [] })),
      );
      expect(context.write.binding).toEqual({ kind: 'block', nodeType: 'table', nodeId: id });
      expect(object.write.actionScope).toEqual({
        document: false,
        blockTargets: [table.table, ...table.cells.map((cell) => cell.cell)],
        literalText: '1\n2\n3\n4\n6\n9',
      });
      expect(context.write.actionScope.blockTargets.slice(0, 7)).toEqual(object.write.actionScope.blockTargets);

      // The merged cell and "6" selected: the rectangle covers rows 2 and 3 whole.
      const four = table.cells.find((cell) => cell.text === '4')!;
      const six = table.cells.find((cell) => cell.text === '6')!;
      const selection = tableSelection(table, 'cells', [four.cell.nodeId, six.cell.nodeId]);
      const range = buildActiveTargetContext(engine, tableSelectionTarget(selection, engine.snapshot(selection)));
      expect(range.read.label).toBe('单元格区域');
      expect(range.read.content.startsWith(`表格 ID：${id}\n选择范围：cells\n表格尺寸：3 行 × 3 列\n表格内容（TSV）：\n4\t\t6\n\t\t\n结构化单元格：\n`)).toBe(true);
      expect(structuredCells(range.read.content).map((cell) => (cell as { text: string }).text)).toEqual(['4', '6']);
      expect(range.write.actionScope.blockTargets).toEqual([table.table, four.cell, six.cell]);
      expect(range.write.actionScope.literalText).toBe('4\n6');
    },
    ENGINE_TIMEOUT,
  );

  test(
    'a cell of tbl-2x2-table.docx',
    async () => {
      const engine = await open('tbl-2x2-table.docx');
      const [table] = engine.tables;
      const cell = table.cells.find((candidate) => candidate.rowIndex === 1 && candidate.gridColumnStart === 1)!;
      const target = targets.tableCell({ id: cell.cell.nodeId, tableId: table.table.nodeId, rowIndex: 1, cellIndex: 1, gridColumnStart: 1 });
      const context = buildTurnContext(engine, 'What goes here?', target, 'live');
      expect(context.read.kind).toBe('tableCell');
      expect(context.read.label).toBe('当前文档 · 单元格');
      const object = buildActiveTargetContext(engine, target);
      const [head, json] = object.read.content.split('结构化内容：\n');
      expect(head).toBe(`表格 ID：${table.table.nodeId}\n单元格 ID：${cell.cell.nodeId}\n位置：第 2 行，第 2 列\n跨行：1；跨列：1\n文字：\n\n`);
      expect((JSON.parse(json) as { kind: string }[]).map((block) => block.kind)).toEqual(['paragraph']);
      expect(context.write.binding).toEqual({ kind: 'block', nodeType: 'tableCell', nodeId: cell.cell.nodeId });
      expect(object.write.actionScope).toEqual({ document: false, blockTargets: [table.table, cell.cell], literalText: '' });
      // A cell of a table that is not there.
      expect(() => buildActiveTargetContext(engine, targets.tableCell({ id: cell.cell.nodeId, tableId: 'table-missing' }))).toThrow('无法读取这个表格的结构，请重新选择。');
    },
    ENGINE_TIMEOUT,
  );
});
