import { describe, expect, test } from 'vitest';
import { DocumentContextIndex } from './documentContextIndex';
import { estimateTokens } from './tokenBudget';
import {
  buildActiveTargetContext,
  buildDocumentContext,
  buildTurnContext,
  escapeAttribute,
  extendWriteScope,
  freezeSelectionStructure,
  resolveContextSource,
  type ContextExtraction,
  type ContextTarget,
  type MaterializedEntity,
  type TableSnapshot,
  type TurnContextController,
} from './turnContext';
import type { TableSelectionTarget } from '../document-engine/tableSnapshot';
import { selectionTarget, snapshotOf, sourceCell, tableSelection, tableSelectionTarget, targets } from './testing/contextTargets';

const extraction: ContextExtraction = {
  revision: '12',
  blocks: [
    { nodeId: 'h1', type: 'heading', text: '第一条 交付', headingLevel: 1 },
    { nodeId: 'p1', type: 'paragraph', text: '乙方应在签约后 30 日内完成交付。' },
    { nodeId: 'p2', type: 'paragraph', text: '逾期交付的，每日支付违约金。' },
  ],
  comments: [
    { entityId: 'c1', status: 'open', text: '请核对天数', anchoredText: '30 日', author: '王工' },
    { entityId: 'c2', status: 'resolved' },
  ],
  trackedChanges: [
    { entityId: 't1', type: 'insert', blockIds: ['p1', 'p2'], excerpt: '完成交付', author: '李四', date: '2026-12-01' },
    { entityId: 't2', type: 'format' },
  ],
};

// A 2 × 2 grid whose first row is one merged cell; c11 and c21 selected.
const tableSource = {
  nodeId: 'tbl1',
  rows: [
    { nodeId: 'r1', cantSplit: false, cells: [sourceCell('c11', '项目', 1, 2)] },
    { nodeId: 'r2', cantSplit: false, cells: [sourceCell('c21', '甲'), sourceCell('c22', '乙')] },
  ],
};
const selected = tableSelection(snapshotOf(tableSource, '12'), 'column', ['c11', 'c21']);
const selectedTable = snapshotOf(tableSource, '12', selected);

function table(overrides: Partial<TableSnapshot> = {}): TableSnapshot {
  return { ...selectedTable, ...overrides };
}

function controller(options: { entity?: MaterializedEntity; snapshot?: TableSnapshot | null; valid?: boolean; revision?: string; blocks?: ContextExtraction['blocks'] } = {}): TurnContextController {
  return {
    extractDocument: () => ({ ...extraction, revision: options.revision ?? extraction.revision, blocks: options.blocks ?? extraction.blocks }),
    materializeEntity: () => options.entity ?? { kind: 'unknown' },
    getTargetTableSnapshot: () => (options.snapshot === undefined ? table() : options.snapshot),
    validateTableSnapshot: () => ({ valid: options.valid ?? true }),
  };
}

const selection = (segments: { blockId: string; range: { start: number; end: number } }[], quotedText = '30 日内'): ContextTarget => selectionTarget(segments, quotedText);

describe('resolution', () => {
  test.each([
    ['no target', null, 'live', 'agent-document', null, '当前文档可用，未检测到活动对象'],
    ['position', targets.position(), 'live', 'agent-document', null, '当前文档可用，未检测到活动对象'],
    ['object without source', targets.comment('c1'), null, 'agent-document', null, '当前文档可用，未检测到活动对象'],
    ['context action', targets.comment('c1'), 'context-action', 'context-action', 'context-action', '右键菜单提供了活动对象；当前文档同时保持可用'],
    ['lease', targets.comment('c1'), 'lease', 'agent-document-lease-target', 'lease', '当前文档和用户锁定的对象同时可用'],
    ['live', targets.comment('c1'), 'live', 'agent-document-live-target', 'live', '当前文档和发送时的实时选区同时可用'],
  ] as const)('%s', (_name, target, source, expectedSource, targetSource, reason) => {
    expect(resolveContextSource(target as ContextTarget | null, source)).toEqual({ source: expectedSource, targetSource, reason });
  });
});

describe('document context', () => {
  test('an empty document: empty content, not partial, plain label, scope of the whole body', () => {
    const context = buildDocumentContext(controller({ blocks: [] }), '问题');
    expect(context).toEqual({
      read: { kind: 'document', label: '当前文档', content: '', revision: '12', partial: false },
      write: { label: '当前文档', revision: '12', actionScope: { document: true, blockTargets: [], literalText: '' } },
      resolution: { source: 'agent-document', targetSource: null, reason: '当前文档可用，未检测到活动对象' },
    });
  });

  test('an index of another revision is refused', () => {
    const index = new DocumentContextIndex({ ...extraction, revision: '11' });
    expect(() => buildDocumentContext(controller(), 'q', { index })).toThrow('文档索引与当前修订不一致，请重新建立上下文。');
  });

  test('a partial document gets the partial label; its literal text is the evidence blocks, cut without marker', () => {
    const blocks = Array.from({ length: 200 }, (_, i) => ({ nodeId: `b${i}`, type: 'paragraph', text: `第 ${i} 段：交付与验收的详细约定内容。` }));
    const context = buildDocumentContext(controller({ blocks }), '验收', { tokenBudget: 300 });
    expect(context.read.partial).toBe(true);
    expect(context.read.label).toBe('当前文档（相关内容）');
    expect(context.write.label).toBe('当前文档（相关内容）');
    expect(estimateTokens(context.write.actionScope.literalText)).toBeLessThanOrEqual(300);
    expect(context.write.actionScope.literalText).not.toContain('…');
  });
});

describe('active objects', () => {
  const materialized = (entity: MaterializedEntity) => controller({ entity });

  test.each<[string, ContextTarget, TurnContextController, string, string, string]>([
    ['comment with every line', targets.comment('c1'), controller(), 'comment', '批注', '批注：请核对天数\n锚定文字：30 日\n作者：王工\n状态：open'],
    ['comment with status only', targets.comment('c2'), controller(), 'comment', '批注', '状态：resolved'],
    ['tracked change with related text', targets.trackedChange('t1'), controller(), 'revision', '修订内容', '类型：insert\n作者：李四\n时间：2026-12-01\n摘要：完成交付\n相关正文：\n乙方应在签约后 30 日内完成交付。\n逾期交付的，每日支付违约金。'],
    ['tracked change with type only', targets.trackedChange('t2'), controller(), 'revision', '修订内容', '类型：format'],
    [
      'image with all details',
      targets.image(),
      materialized({ kind: 'image', revision: '12', imageKind: 'inline', alt: '流程图', title: '图 1', width: 640, height: 480, source: { kind: 'dataUrl', dataUrl: 'data:image/png;base64,AA==', mimeType: 'image/png', byteLength: 1 } }),
      'image',
      '图片',
      '替代文字：流程图\n标题：图 1\n尺寸：640 × 480\n位置类型：inline',
    ],
    [
      'image of unknown height has no size line',
      targets.image(),
      materialized({ kind: 'image', revision: '12', imageKind: 'anchor', alt: '', title: null, width: 640, height: null, source: { kind: 'dataUrl', dataUrl: 'data:image/webp;base64,AA==', mimeType: 'image/webp', byteLength: 1 } }),
      'image',
      '图片',
      '位置类型：anchor',
    ],
    ['display formula', targets.math(), materialized({ kind: 'math', revision: '12', display: 'block', linearText: 'a^2+b^2=c^2', ommlJson: { r: ['a'] } }), 'math', '公式', '显示方式：独立公式\n线性文本：a^2+b^2=c^2\n原始 OMML：\n{\n  "r": [\n    "a"\n  ]\n}'],
    ['inline formula without text', targets.math(), materialized({ kind: 'math', revision: '12', display: 'inline', linearText: '', ommlJson: null }), 'math', '公式', '显示方式：行内公式\n线性文本：未提供\n原始 OMML：\nnull'],
    [
      'content control',
      targets.contentControl('s1'),
      materialized({ kind: 'contentControl', revision: '12', id: 's1', info: { controlType: 'text', lockMode: 'unlocked', text: '甲方名称', properties: { tag: 'party' }, binding: { xpath: '/a' } } }),
      'contentControl',
      '内容控件',
      '类型：text\n锁定：unlocked\n内容：\n甲方名称\n属性：\n{\n  "tag": "party"\n}\n数据绑定：\n{\n  "xpath": "/a"\n}',
    ],
    ['unbound content control without text', targets.contentControl('s1'), materialized({ kind: 'contentControl', revision: '12', id: 's1', info: { controlType: 'richText', lockMode: 'sdtLocked' } }), 'contentControl', '内容控件', '类型：richText\n锁定：sdtLocked'],
  ])('%s', (_name, target, engine, kind, label, content) => {
    const context = buildActiveTargetContext(engine, target);
    expect(context.read).toMatchObject({ kind, label, content, revision: '12', partial: false });
    expect(context.write.binding).toBeUndefined();
    expect(context.write.actionScope).toEqual({ document: false, blockTargets: [], literalText: '' });
  });

  test.each<[string, ContextTarget, TurnContextController, string]>([
    ['a comment that is gone', targets.comment('zz'), controller(), '这条批注已发生变化，请重新选择。'],
    ['a tracked change that is gone', targets.trackedChange('zz'), controller(), '这项修订已发生变化，请重新选择。'],
    ['an image that is not one', targets.image(), controller({ entity: { kind: 'math', revision: '12' } }), 'SuperDoc 返回了不匹配的图片对象。'],
    ['an image without data', targets.image(), controller({ entity: { kind: 'image', revision: '12', imageKind: 'inline', alt: '', title: null, width: null, height: null, source: { kind: 'unavailable', reason: 'missing-source' } } }), '这张图片没有可读取的内嵌数据。'],
    ['an image of another format', targets.image(), controller({ entity: { kind: 'image', revision: '12', imageKind: 'inline', alt: '', title: null, width: null, height: null, source: { kind: 'unavailable', reason: 'unsupported-source' } } }), '这张图片的格式暂不支持视觉模型；不会上传或猜测其他对象。'],
    ['an image whose data URL is not the type it claims', targets.image(), controller({ entity: { kind: 'image', revision: '12', imageKind: 'inline', alt: '', title: null, width: null, height: null, source: { kind: 'dataUrl', dataUrl: 'data:image/gif;base64,AA==', mimeType: 'image/png', byteLength: 1 } } }), '这张图片的格式暂不支持视觉模型；不会上传或猜测其他对象。'],
    ['a formula that is not one', targets.math(), controller({ entity: { kind: 'image', revision: '12' } }), 'SuperDoc 返回了不匹配的公式对象。'],
    ['a content control that is not one', targets.contentControl('s1'), controller({ entity: { kind: 'math', revision: '12' } }), 'SuperDoc 返回了不匹配的内容控件。'],
    ['a table without snapshot', targets.table('tbl1'), controller({ snapshot: null }), '无法读取这个表格的结构，请重新选择。'],
    ['a stale table', targets.table('tbl1'), controller({ valid: false }), '表格已经发生变化，请重新选择后再使用 AI。'],
    ['a cell not in its table', targets.tableCell({ id: 'zz', tableId: 'tbl1' }), controller(), '无法在当前表格中定位这个单元格。'],
  ])('%s fails', (_name, target, engine, message) => {
    expect(() => buildActiveTargetContext(engine, target)).toThrow(message);
  });

  test('an image keeps its data for the request and is never cut', () => {
    const alt = '图'.repeat(20_000);
    const context = buildActiveTargetContext(controller({ entity: { kind: 'image', revision: '12', imageKind: 'inline', alt, title: null, width: null, height: null, source: { kind: 'dataUrl', dataUrl: 'data:image/jpeg;base64,AA==', mimeType: 'image/jpeg', byteLength: 1 } } }), targets.image(), { tokenBudget: 100 });
    expect(context.read.partial).toBe(false);
    expect(context.read.content).toContain(alt);
    expect(context.read.image).toEqual({ dataUrl: 'data:image/jpeg;base64,AA==', mimeType: 'image/jpeg', byteLength: 1 });
  });

  test('object content is cut with the marker and within the character cap', () => {
    const long = 'word '.repeat(20_000);
    const context = buildActiveTargetContext(controller(), selection([{ blockId: 'p1', range: { start: 0, end: 5 } }], long), { tokenBudget: 8_000 });
    expect(context.read.partial).toBe(true);
    expect(context.read.content.length).toBeLessThanOrEqual(16_000);
    expect(context.read.content.endsWith('\n…（内容已按本轮上下文预算截断，可继续使用文档读取工具获取）')).toBe(true);
    expect(context.write.actionScope.literalText).toBe(context.read.content);
  });
});

describe('tables', () => {
  test('a cell: its lines, the cell binding, the table and the cell as targets', () => {
    const context = buildActiveTargetContext(controller(), targets.tableCell({ id: 'c21', tableId: 'tbl1' }));
    expect(context.read.kind).toBe('tableCell');
    expect(context.read.label).toBe('单元格');
    expect(context.read.content).toBe('表格 ID：tbl1\n单元格 ID：c21\n位置：第 2 行，第 1 列\n跨行：1；跨列：1\n文字：\n甲\n结构化内容：\n[\n  {\n    "type": "paragraph",\n    "text": "甲"\n  }\n]');
    expect(context.write.binding).toEqual({ kind: 'block', nodeType: 'tableCell', nodeId: 'c21' });
    expect(context.write.actionScope).toEqual({ document: false, blockTargets: [{ kind: 'block', nodeType: 'table', nodeId: 'tbl1' }, { kind: 'block', nodeType: 'tableCell', nodeId: 'c21' }], literalText: '甲' });
  });

  test('a whole table: every cell, the whole TSV, the table binding', () => {
    const context = buildActiveTargetContext(controller(), targets.table('tbl1'));
    expect(context.read.label).toBe('表格');
    expect(context.read.content.split('\n').slice(0, 5)).toEqual(['表格 ID：tbl1', '表格尺寸：2 行 × 2 列', '表格内容（TSV）：', '项目\t', '甲\t乙']);
    expect(context.read.content).toContain('"columnIndex": 1');
    expect(context.write.binding).toEqual({ kind: 'block', nodeType: 'table', nodeId: 'tbl1' });
    expect(context.write.actionScope.blockTargets.map((target) => target.nodeId)).toEqual(['tbl1', 'c11', 'c21', 'c22']);
    expect(context.write.actionScope.literalText).toBe('项目\n甲\n乙');
  });

  test.each([
    // The selected rectangle spans both grid columns (the merged cell).
    ['row', {}, '表格行', '项目\t\n甲\t'],
    ['column', { selectionTsv: null }, '表格列', '项目\n甲'],
    ['cells', { selectionTsv: null, selectionText: null }, '单元格区域', '项目\t\n甲\t乙'],
    ['cell', {}, '单元格', '项目\t\n甲\t'],
    ['table', {}, '表格', '项目\t\n甲\t'],
    ['diagonal', {}, '表格', '项目\t\n甲\t'],
  ])('a table selection of scope %s', (scope, overrides, label, tsv) => {
    const target = tableSelectionTarget({ ...selected, scope: scope as TableSelectionTarget['scope'] }, table(overrides));
    const context = buildActiveTargetContext(controller({ snapshot: table(overrides) }), target);
    expect(context.read.kind).toBe('table');
    expect(context.read.label).toBe(label);
    expect(context.read.content).toContain(`选择范围：${scope}\n`);
    expect(context.read.content).toContain(`表格内容（TSV）：\n${tsv}\n结构化单元格：`);
    expect(context.write.actionScope.blockTargets.map((target) => target.nodeId)).toEqual(['tbl1', 'c11', 'c21']);
    expect(context.write.actionScope.literalText).toBe('项目\n甲');
  });
});

describe('selection structure', () => {
  test('two blocks selected: in order, with the selected parts and whole-block flags', () => {
    expect(freezeSelectionStructure(extraction, { segments: [{ blockId: 'p1', range: { start: 8, end: 18 } }, { blockId: 'p2', range: { start: 0, end: 14 } }] })).toEqual({
      blockCount: 2,
      blocks: [
        { index: 1, blockId: 'p1', nodeType: 'paragraph', selectedText: '30 日内完成交付。', fullBlockSelected: false },
        { index: 2, blockId: 'p2', nodeType: 'paragraph', selectedText: '逾期交付的，每日支付违约金。', fullBlockSelected: true },
      ],
    });
  });

  test('one segment in a block missing from the extraction: no structure, no error', () => {
    expect(freezeSelectionStructure(extraction, { segments: [{ blockId: 'zz', range: { start: 0, end: 1 } }] })).toBeNull();
    const context = buildActiveTargetContext(controller(), selection([{ blockId: 'zz', range: { start: 0, end: 1 } }]));
    expect(context.write.selectionStructure).toBeUndefined();
    expect(context.write.binding?.kind).toBe('selection');
  });

  test.each([
    ['no segments', [], extraction, 'SuperDoc 返回了空的文字选区结构。'],
    ['repeated block ids', [{ blockId: 'p1', range: { start: 0, end: 1 } }], { ...extraction, blocks: [...extraction.blocks, extraction.blocks[1]] }, '文档中存在重复的文本块标识：p1，无法安全冻结选区结构。'],
    ['two segments in one block', [{ blockId: 'p1', range: { start: 0, end: 1 } }, { blockId: 'p1', range: { start: 3, end: 4 } }], extraction, '当前选区在同一文本块内包含多个不连续片段，暂不能安全执行结构化改写。'],
    ['two segments, one block missing', [{ blockId: 'p1', range: { start: 0, end: 1 } }, { blockId: 'zz', range: { start: 0, end: 1 } }], extraction, '无法从当前文档快照中读取跨段落选区结构，请重新选择正文后再试。'],
    ['a range past the text', [{ blockId: 'p1', range: { start: 0, end: 1 } }, { blockId: 'p2', range: { start: 0, end: 99 } }], extraction, '选区中的第 2 个文本块范围已经失效，请重新选择。'],
    ['a reversed range', [{ blockId: 'p1', range: { start: 3, end: 1 } }], extraction, '选区中的第 1 个文本块范围已经失效，请重新选择。'],
    ['a fractional offset', [{ blockId: 'p1', range: { start: 0.5, end: 1 } }], extraction, '选区中的第 1 个文本块范围已经失效，请重新选择。'],
  ] as const)('%s fails', (_name, segments, source, message) => {
    expect(() => freezeSelectionStructure(source as ContextExtraction, { segments: segments as never })).toThrow(message);
  });
});

describe('combined context', () => {
  test('a selection with the document: tagged content, joined labels, merged scope, the object binding', () => {
    const target = selection([{ blockId: 'p1', range: { start: 7, end: 12 } }]);
    const context = buildTurnContext(controller(), '交付期限', target, 'live');
    expect(context.read.kind).toBe('selection');
    expect(context.read.label).toBe('当前文档 · 已选文字');
    expect(context.read.content.startsWith('<active_target kind="selection" label="已选文字">\n30 日内\n</active_target>\n\n<document_reference partial="false">\n')).toBe(true);
    expect(context.read.content.endsWith('\n</document_reference>')).toBe(true);
    expect(context.write.label).toBe('全文正文或已选文字');
    expect(context.write.binding).toEqual({ kind: 'selection', target: target.kind === 'selection' ? target.target : null });
    expect(context.write.selectionStructure?.blockCount).toBe(1);
    expect(context.write.actionScope.document).toBe(true);
    expect(context.write.actionScope.literalText.startsWith('30 日内\n')).toBe(true);
    expect(context.resolution.source).toBe('agent-document-live-target');
  });

  test('a comment with the document: no binding, the whole body still allowed', () => {
    const context = buildTurnContext(controller(), 'q', targets.comment('c1'), 'context-action');
    expect(context.read.kind).toBe('comment');
    expect(context.write.binding).toBeUndefined();
    expect(context.write.actionScope.document).toBe(true);
    expect(context.write.label).toBe('全文正文或批注');
  });

  test('a table with the document: its targets first, without repeats', () => {
    const context = buildTurnContext(controller(), 'q', targets.table('tbl1'), 'lease');
    expect(context.write.actionScope.blockTargets.slice(0, 4).map((target) => target.nodeId)).toEqual(['tbl1', 'c11', 'c21', 'c22']);
    const keys = context.write.actionScope.blockTargets.map((target) => `${target.nodeType}:${target.nodeId}`);
    expect(new Set(keys).size).toBe(keys.length);
  });

  test('a revision that moves between the halves fails', () => {
    const engine = controller({ entity: { kind: 'math', revision: '13', display: 'inline', linearText: 'x', ommlJson: null } });
    expect(() => buildTurnContext(engine, 'q', targets.math(), 'live')).toThrow('文档在上下文冻结期间发生了变化，请重新发送。');
  });

  test('a position target gives the document context', () => {
    expect(buildTurnContext(controller(), 'q', targets.position(), 'live')).toEqual(buildDocumentContext(controller(), 'q'));
  });

  test('the label escape order', () => {
    expect(escapeAttribute('a&"<b>')).toBe('a&amp;&quot;&lt;b&gt;');
    expect(escapeAttribute('&quot;')).toBe('&amp;quot;');
  });

  test('the combined literal text is within the sum of the allowances, a widened one capped at 24,000 tokens', () => {
    const blocks = Array.from({ length: 400 }, (_, i) => ({ nodeId: `b${i}`, type: 'paragraph', text: `第${i}段${'交付'.repeat(40)}` }));
    const engine = controller({ blocks });
    const target = selection([{ blockId: 'b0', range: { start: 0, end: 3 } }], '交'.repeat(12_000));
    const context = buildTurnContext(engine, '交付', target, 'live', { documentTokenBudget: 300, activeTargetTokenBudget: 200 });
    expect(estimateTokens(context.write.actionScope.literalText)).toBeLessThanOrEqual(500);
    expect(estimateTokens(context.write.actionScope.literalText)).toBeGreaterThan(400);
    const index = new DocumentContextIndex(engine.extractDocument());
    const widened = extendWriteScope(context, index, blocks.map((block) => block.nodeId));
    expect(estimateTokens(widened.write.actionScope.literalText)).toBeLessThanOrEqual(24_000);
    expect(estimateTokens(widened.write.actionScope.literalText)).toBeGreaterThan(23_000);
    expect(widened.read).toBe(context.read);
  });
});

describe('widening the write scope', () => {
  test('adds the disclosed targets and texts without repeats; the read side is unchanged', () => {
    const index = new DocumentContextIndex(extraction);
    const context = buildActiveTargetContext(controller(), targets.comment('c1'));
    const widened = extendWriteScope(context, index, ['p2', 'p2', 'h1']);
    expect(widened.write.actionScope.blockTargets).toEqual(index.getActionTargets(['p2', 'h1']));
    expect(widened.write.actionScope.literalText).toBe('逾期交付的，每日支付违约金。\n第一条 交付');
    expect(widened.read).toEqual(context.read);
    const again = extendWriteScope(widened, index, ['p2']);
    expect(again.write.actionScope.blockTargets).toHaveLength(2);
  });

  test('an index of another revision is refused', () => {
    const context = buildDocumentContext(controller(), 'q');
    expect(() => extendWriteScope(context, new DocumentContextIndex({ ...extraction, revision: '13' }), ['p1'])).toThrow('文档读取结果与当前修改上下文的修订不一致。');
  });
});
