// The context menu's content for a right-clicked target and where it opens.
// Placement works from fixed size estimates rather than the drawn menu, so the
// menu is placed before it is measured and never jumps.
import type { ContextTarget } from './SuperDocController.types';

export type LocalActionId = 'copy' | 'select-cell' | 'select-table';
export type ContextMenuCloseReason = 'dismiss' | 'copy' | 'select' | 'ai';

export interface ContextMenuItem<Id extends string = string> {
  id: Id;
  label: string;
}

export interface ContextMenuModel {
  targetLabel: string;
  localActions: ContextMenuItem<LocalActionId>[];
  aiActions: ContextMenuItem[];
}

const ASK = '告诉 AI 如何处理…';

const LOCAL: Record<LocalActionId, ContextMenuItem<LocalActionId>> = {
  copy: { id: 'copy', label: '复制' },
  'select-cell': { id: 'select-cell', label: '选择单元格' },
  'select-table': { id: 'select-table', label: '选择整个表格' },
};

const group = (...items: [string, string][]): ContextMenuItem[] => items.map(([id, label]) => ({ id, label }));

const GROUPS = {
  text: group(['text.explain', '解释选中文字'], ['text.summarize', '总结选中文字'], ['text.rewrite', '修改选中文字…'], ['text.ask', ASK]),
  image: group(['image.describe', '描述图片'], ['image.extract-text', '提取图片文字'], ['image.analyze', '分析图片内容'], ['image.ask', ASK]),
  formula: group(['math.explain', '解释公式'], ['math.check', '检查公式'], ['math.derive', '推导公式'], ['math.ask', ASK]),
  comment: group(['comment.explain', '解释批注'], ['comment.summarize', '总结批注'], ['comment.ask', ASK]),
  revision: group(['revision.explain', '解释这项修订'], ['revision.summarize', '总结修订内容'], ['revision.review', '审阅这项修订'], ['revision.ask', ASK]),
  contentControl: group(['content-control.explain', '说明内容控件'], ['content-control.extract', '提取控件内容'], ['content-control.ask', ASK]),
};

const tableGroup = (word: string) =>
  group(['table.summarize', `总结${word}`], ['table.analyze', `分析${word}`], ['table.extract', `提取${word}要点`], ['table.ask', ASK]);

export const tableSelectionLabels: Record<string, { targetLabel: string; word: string }> = {
  table: { targetLabel: '已选表格', word: '表格' },
  row: { targetLabel: '已选表格行', word: '所选行' },
  column: { targetLabel: '已选表格列', word: '所选列' },
  cell: { targetLabel: '已选单元格', word: '单元格' },
  cells: { targetLabel: '已选单元格区域', word: '所选区域' },
};

export function contextMenuModel(target: ContextTarget | null | undefined): ContextMenuModel | null {
  switch (target?.kind) {
    case 'selection':
      return { targetLabel: '已选文字', localActions: [LOCAL.copy], aiActions: GROUPS.text };
    case 'tableSelection': {
      const scope = target.target?.scope;
      const labels = tableSelectionLabels[scope] ?? tableSelectionLabels.cells;
      return {
        targetLabel: labels.targetLabel,
        localActions: scope === 'table' ? [LOCAL.copy] : [LOCAL.copy, LOCAL['select-table']],
        aiActions: tableGroup(labels.word),
      };
    }
    case 'tableCell':
      return { targetLabel: '单元格', localActions: [LOCAL['select-cell'], LOCAL['select-table']], aiActions: tableGroup('单元格') };
    case 'table':
      return { targetLabel: '表格', localActions: [LOCAL['select-table']], aiActions: tableGroup('表格') };
    case 'image':
      return { targetLabel: '图片', localActions: [], aiActions: GROUPS.image };
    case 'math':
      return { targetLabel: '公式', localActions: [], aiActions: GROUPS.formula };
    case 'comment':
      return { targetLabel: '批注', localActions: [], aiActions: GROUPS.comment };
    case 'trackedChange':
      return { targetLabel: '修订内容', localActions: [], aiActions: GROUPS.revision };
    case 'contentControl':
      return { targetLabel: '内容控件', localActions: [], aiActions: GROUPS.contentControl };
    default:
      return null;
  }
}

export const MENU_ESTIMATED_WIDTH = 206;
export const MENU_EDGE_PX = 8;

export function estimatedMenuHeight(itemCount: number): number {
  return 50 + 32 * itemCount + 16;
}

export function placeContextMenu(
  x: number,
  y: number,
  itemCount: number,
  viewport: { width: number; height: number },
): { left: number; top: number } {
  return {
    left: Math.max(MENU_EDGE_PX, Math.min(x, viewport.width - MENU_ESTIMATED_WIDTH)),
    top: Math.max(MENU_EDGE_PX, Math.min(y, viewport.height - estimatedMenuHeight(itemCount))),
  };
}
