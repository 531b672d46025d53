import { describe, expect, test } from 'vitest';
import { contextMenuModel, placeContextMenu } from './contextMenuModel';
import type { ContextTarget } from './SuperDocController.types';

const tableSelection = (scope: string) => ({ kind: 'tableSelection', target: { scope } }) as unknown as ContextTarget;
const entity = (kind: string) => ({ kind, entity: { type: kind } }) as unknown as ContextTarget;

const TABLE = (w: string) => [`table.summarize 总结${w}`, `table.analyze 分析${w}`, `table.extract 提取${w}要点`, 'table.ask 告诉 AI 如何处理…'];

describe('menu model', () => {
  test.each([
    ['selection', { kind: 'selection' } as ContextTarget, '已选文字', ['copy'], ['text.explain 解释选中文字', 'text.summarize 总结选中文字', 'text.rewrite 修改选中文字…', 'text.ask 告诉 AI 如何处理…']],
    ['whole table', tableSelection('table'), '已选表格', ['copy'], TABLE('表格')],
    ['rows', tableSelection('row'), '已选表格行', ['copy', 'select-table'], TABLE('所选行')],
    ['columns', tableSelection('column'), '已选表格列', ['copy', 'select-table'], TABLE('所选列')],
    ['one cell', tableSelection('cell'), '已选单元格', ['copy', 'select-table'], TABLE('单元格')],
    ['cells', tableSelection('cells'), '已选单元格区域', ['copy', 'select-table'], TABLE('所选区域')],
    ['cell', entity('tableCell'), '单元格', ['select-cell', 'select-table'], TABLE('单元格')],
    ['table', entity('table'), '表格', ['select-table'], TABLE('表格')],
    ['image', entity('image'), '图片', [], ['image.describe 描述图片', 'image.extract-text 提取图片文字', 'image.analyze 分析图片内容', 'image.ask 告诉 AI 如何处理…']],
    ['math', entity('math'), '公式', [], ['math.explain 解释公式', 'math.check 检查公式', 'math.derive 推导公式', 'math.ask 告诉 AI 如何处理…']],
    ['comment', entity('comment'), '批注', [], ['comment.explain 解释批注', 'comment.summarize 总结批注', 'comment.ask 告诉 AI 如何处理…']],
    ['tracked change', entity('trackedChange'), '修订内容', [], ['revision.explain 解释这项修订', 'revision.summarize 总结修订内容', 'revision.review 审阅这项修订', 'revision.ask 告诉 AI 如何处理…']],
    ['content control', entity('contentControl'), '内容控件', [], ['content-control.explain 说明内容控件', 'content-control.extract 提取控件内容', 'content-control.ask 告诉 AI 如何处理…']],
  ])('%s', (_name, target, header, local, ai) => {
    const model = contextMenuModel(target)!;
    expect(model.targetLabel).toBe(header);
    expect(model.localActions.map((item) => item.id)).toEqual(local);
    expect(model.aiActions.map((item) => `${item.id} ${item.label}`)).toEqual(ai);
  });

  test('local labels', () => {
    expect(contextMenuModel(entity('tableCell'))!.localActions.map((item) => item.label)).toEqual(['选择单元格', '选择整个表格']);
    expect(contextMenuModel(tableSelection('row'))!.localActions.map((item) => item.label)).toEqual(['复制', '选择整个表格']);
  });

  test('26 distinct assistant ids; those waiting for words end in "…"', () => {
    const kinds = ['selection', 'image', 'math', 'comment', 'trackedChange', 'contentControl', 'table'];
    const items = kinds.flatMap((kind) => contextMenuModel(kind === 'selection' ? ({ kind } as ContextTarget) : entity(kind))!.aiActions);
    const ids = new Set(items.map((item) => item.id));
    expect(ids.size).toBe(26);
    const waiting = items.filter((item) => item.label.endsWith('…')).map((item) => item.id).sort();
    expect(waiting).toEqual(['comment.ask', 'content-control.ask', 'image.ask', 'math.ask', 'revision.ask', 'table.ask', 'text.ask', 'text.rewrite']);
  });

  test('a position, or nothing, has no menu', () => {
    expect(contextMenuModel({ kind: 'position' } as ContextTarget)).toBeNull();
    expect(contextMenuModel(null)).toBeNull();
  });
});

describe('placement', () => {
  const window = { width: 1000, height: 800 };
  test.each([
    ['open space', 100, 100, 5, { left: 100, top: 100 }],
    ['the bottom right corner', 1000, 800, 5, { left: 794, top: 800 - (50 + 32 * 5 + 16) }],
    ['near the right edge', 900, 100, 2, { left: 794, top: 100 }],
    ['the top left, kept 8 px in', 2, 3, 2, { left: 8, top: 8 }],
    ['a window lower than the menu', 100, 100, 30, { left: 100, top: 8 }],
  ])('%s', (_name, x, y, items, place) => {
    expect(placeContextMenu(x, y, items, window)).toEqual(place);
  });
});
