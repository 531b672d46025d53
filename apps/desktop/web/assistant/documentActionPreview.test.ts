import { describe, expect, test } from 'vitest';
import { DOCUMENT_ACTION_OPERATION_IDS } from '../document-engine/operationCatalog';
import {
  DOCUMENT_ACTION_OPERATION_LABELS,
  applyDocumentActionWithVerification,
  checkDocumentActionPreview,
  checkDocumentActionReceipt,
  checkUndoReceipt,
  documentActionErrorMessage,
  flattenParameters,
  toApplicationFailure,
  type DocumentActionHost,
} from './documentActionPreview';
import type { DocumentActionInput, DocumentActionOperation, StructureChange } from './toolPlan';

type Rec = Record<string, unknown>;

const rewrite = (id = 'operation_1', args: Rec = { replacement: { text: '新文字' } }): DocumentActionOperation => ({ id, op: 'text.rewrite', target: { kind: 'context' }, args });
const precondition = (id = 'operation_1'): DocumentActionOperation => ({ id, op: 'assert', target: { kind: 'text', pattern: '旧', occurrence: 'exactlyOne' }, args: { expectCount: 1 } });

function action(operations: DocumentActionOperation[]): DocumentActionInput {
  return { schemaVersion: 'vrel-document-actions/1.2', actionId: 'act', summary: '改写', expectedRevision: '7', operations };
}

const textData = (...blocks: [string, string][]) => ({ domain: 'text', resolutions: blocks.map(([blockId, text]) => ({ target: { kind: 'text', blockId, range: { start: 0, end: text.length } }, range: { start: 0, end: text.length }, text })) });

/** The engine's dry run of an action: every step as a sound engine reports it. */
function dryRun(input: DocumentActionInput, patch: (step: Rec, index: number) => Rec = (step) => step): Rec {
  return {
    valid: true,
    evaluatedRevision: input.expectedRevision,
    steps: input.operations.map((operation, i) => {
      const base: Rec =
        operation.op === 'assert'
          ? { stepId: `act:${i + 1}:${operation.id}`, op: 'assert', effect: 'assert_passed', matchCount: 1, data: { domain: 'assert' } }
          : { stepId: `act:${i + 1}:${operation.id}`, op: operation.op, effect: 'changed', matchCount: 1, data: textData(['p1', '旧文字']) };
      return patch(base, i);
    }),
  };
}

describe('preview check', () => {
  const one = action([rewrite()]);
  test.each<[string, Rec, string]>([
    ['invalid with messages', { valid: false, failures: [{ message: 'a' }, { message: '' }, { message: 'b' }] }, 'a；b'],
    ['invalid without messages', { valid: false }, '文档操作未通过 SuperDoc 预览校验，文档没有变化。'],
    ['another revision', { ...dryRun(one), evaluatedRevision: '8' }, '修改预览使用了不同的文档版本，请重新生成。'],
    ['a step missing', { ...dryRun(one), steps: [] }, '修改预览与 AI 计划的操作数量不一致。'],
    ['a blank step id', dryRun(one, (s) => ({ ...s, stepId: '' })), '修改预览包含缺失或重复的步骤标识。'],
    ['another op', dryRun(one, (s) => ({ ...s, op: 'text.delete' })), '修改预览中的第 1 项与 AI 计划不一致。'],
    ['a fractional match count', dryRun(one, (s) => ({ ...s, matchCount: 1.5 })), '修改预览中的第 1 项返回了无效命中数。'],
    ['a noop', dryRun(one, (s) => ({ ...s, effect: 'noop' })), '操作 operation_1 不会实际改变文档。'],
    ['no text preview', dryRun(one, (s) => ({ ...s, data: { domain: 'table' } })), '操作 operation_1 缺少精确文字预览。'],
    ['2 matches, 3 resolutions', dryRun(one, (s) => ({ ...s, matchCount: 2, data: textData(['a', 'x'], ['b', 'y'], ['c', 'z']) })), '操作 operation_1 的文字预览数量与实际命中数不一致。'],
    ['a nonsense answer', 'yes' as unknown as Rec, '文档操作未通过 SuperDoc 预览校验，文档没有变化。'],
  ])('%s', (_name, preview, message) => {
    expect(() => checkDocumentActionPreview(one, preview)).toThrowError(new Error(message));
  });

  test('a failing precondition, a format noop, and a plan of preconditions only', () => {
    const withAssert = action([precondition(), rewrite('operation_2')]);
    expect(() => checkDocumentActionPreview(withAssert, dryRun(withAssert, (s, i) => (i === 0 ? { ...s, effect: 'assert_failed' } : s)))).toThrowError('修改前提 operation_1 未通过。');
    expect(() => checkDocumentActionPreview(withAssert, dryRun(withAssert, (s, i) => (i === 0 ? { ...s, data: {} } : s)))).toThrowError('修改前提 operation_1 缺少结构化校验结果。');
    const format = action([{ id: 'f', op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { bold: 'on' } } }]);
    expect(() => checkDocumentActionPreview(format, dryRun(format, (s) => ({ ...s, effect: 'noop' })))).toThrowError('操作 f 不会实际改变文档。');
    const onlyAssert = action([precondition()]);
    expect(() => checkDocumentActionPreview(onlyAssert, dryRun(onlyAssert))).toThrowError('修改预览没有包含任何实际变化。');
  });

  test('table ids: a dry-run id fails a table operation, passes a new table', () => {
    const tableOp = action([{ id: 't', op: 'tables.insertRow', target: { kind: 'block', nodeType: 'table', nodeId: 'tb' }, args: {} }]);
    expect(() => checkDocumentActionPreview(tableOp, dryRun(tableOp, (s) => ({ ...s, data: { domain: 'table', tableId: '(dry-run)' } })))).toThrowError('操作 t 缺少精确表格标识。');
    const real = checkDocumentActionPreview(tableOp, dryRun(tableOp, (s) => ({ ...s, data: { domain: 'table', tableId: 'tb' } })));
    expect(real.changes[0]).toMatchObject({ kind: 'table', label: '插入表格行', target: '表格 · tb', hunks: [] });
    const create = action([{ id: 'c', op: 'create.table', target: { kind: 'document', scope: 'body' }, args: { rows: 2 } }]);
    const created = checkDocumentActionPreview(create, dryRun(create, (s) => ({ ...s, data: { domain: 'table', tableId: '(dry-run)' } })));
    expect(created.changes[0]).toMatchObject({ kind: 'table', target: '全文正文' });
    const structural = action([{ id: 's', op: 'structural.insert', target: { kind: 'document', scope: 'body' }, args: {} }]);
    expect(() => checkDocumentActionPreview(structural, dryRun(structural))).toThrowError('操作 s 缺少结构化预览。');
  });

  test('one precondition and one rewrite: one card, numbered with the precondition', () => {
    const input = action([precondition(), rewrite('operation_2')]);
    const checked = checkDocumentActionPreview(input, dryRun(input));
    expect(checked.changes.map((card) => card.id)).toEqual(['change_2_operation_2']);
    expect(Object.keys(checked.changes[0])).toEqual(['id', 'operationId', 'op', 'kind', 'label', 'target', 'matchCount', 'hunks', 'contextText', 'parameters']);
    expect(checked.changes[0].hunks).toEqual([{ id: 'hunk_2_1', target: '文字 · p1', before: '旧文字', after: '新文字' }]);
    expect(checked.signature).toBe(JSON.stringify({ revision: '7', changes: checked.changes }));
  });

  test('a rewrite of 3 places: 3 hunks with the whole replacement, blocks joined by an empty line', () => {
    const input = action([rewrite('r', { replacement: { blocks: [{ text: '甲' }, { type: 'x' }, { text: '丙' }] } })]);
    const checked = checkDocumentActionPreview(input, dryRun(input, (s) => ({ ...s, matchCount: 3, data: textData(['a', '1'], ['b', '2'], ['c', '3']) })));
    const card = checked.changes[0];
    expect(card.target).toBe('文字 · a 等 3 处');
    expect(card.hunks.map((hunk) => [hunk.id, hunk.before, hunk.after])).toEqual([
      ['hunk_1_1', '1', '甲\n\n\n\n丙'],
      ['hunk_1_2', '2', '甲\n\n\n\n丙'],
      ['hunk_1_3', '3', '甲\n\n\n\n丙'],
    ]);
  });

  test('insert before and after, delete, and the labels of span and selection resolutions', () => {
    const before = action([{ id: 'i', op: 'text.insert', target: { kind: 'text', pattern: '旧', occurrence: 'all' }, args: { position: 'before', content: { text: '【' } } }]);
    expect(checkDocumentActionPreview(before, dryRun(before)).changes[0].hunks[0].after).toBe('【旧文字');
    const after = action([{ id: 'i', op: 'text.insert', target: { kind: 'context' }, args: { position: 'after', content: { text: '】' } } }]);
    expect(checkDocumentActionPreview(after, dryRun(after)).changes[0].hunks[0].after).toBe('旧文字】');
    const del = action([{ id: 'd', op: 'text.delete', target: { kind: 'context' }, args: {} }]);
    const deleted = checkDocumentActionPreview(del, dryRun(del)).changes[0];
    expect(deleted).toMatchObject({ kind: 'delete', label: '删除文字', parameters: [] });
    expect(deleted.hunks[0].after).toBe('');
    const spans = dryRun(del, (s) => ({
      ...s,
      matchCount: 3,
      data: {
        domain: 'text',
        resolutions: [],
        spanResolutions: [{ targets: [{ blockId: 'a' }, { blockId: 'b' }], text: 'ab' }],
        selectionResolutions: [
          { scope: 'story', blockCount: 4, textLength: 90, text: '全' },
          { scope: 'range', selectionTarget: { start: { blockId: 'x' }, end: { blockId: 'y' } }, text: 'xy' },
        ],
      },
    }));
    expect(checkDocumentActionPreview(del, spans).changes[0].hunks.map((hunk) => hunk.target)).toEqual(['文字 · a → 文字 · b', '全文正文 · 4 个文本块 · 90 个字符', '选区 · x → y']);
  });

  test('format cards carry their context texts; create cards one hunk from the argument', () => {
    const format = action([{ id: 'f', op: 'format.apply', target: { kind: 'block', nodeType: 'paragraph', nodeId: 'p9' }, args: { inline: { bold: 'on' }, scope: 'match' } }]);
    const card = checkDocumentActionPreview(format, dryRun(format, (s) => ({ ...s, matchCount: 2, data: textData(['p9', '正文'], ['p9', '']) }))).changes[0];
    expect(card).toMatchObject({ kind: 'format', hunks: [], contextText: ['正文'], target: '文字 · p9 等 2 处' });
    // the whole body of a long document is shown as its beginning, cut between characters
    const body = action([{ id: 'b', op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { bold: true } } }]);
    const long = `${'甲'.repeat(199)}😀${'乙'.repeat(100_000)}`;
    const bodyCard = checkDocumentActionPreview(body, dryRun(body, (s) => ({ ...s, matchCount: 1, data: { domain: 'text', resolutions: [], selectionResolutions: [{ scope: 'story', blockCount: 14_000, textLength: long.length, text: long }] } }))).changes[0];
    expect(bodyCard.target).toBe(`全文正文 · 14000 个文本块 · ${long.length} 个字符`);
    expect(bodyCard.contextText).toEqual([`${'甲'.repeat(199)}…`]);
    expect(card.parameters).toEqual([
      { path: 'inline.bold', value: 'on' },
      { path: 'scope', value: 'match' },
    ]);
    const heading = action([{ id: 'h', op: 'create.heading', target: { kind: 'block', nodeType: 'paragraph', nodeId: 'p2' }, args: { text: '新标题', level: 2 } }]);
    const made = checkDocumentActionPreview(heading, dryRun(heading, (s) => ({ ...s, data: { domain: 'text' } }))).changes[0];
    expect(made).toMatchObject({ kind: 'create', target: 'paragraph · p2', hunks: [{ id: 'hunk_1_1', target: 'paragraph · p2', before: '', after: '新标题' }] });
  });

  test('structure changes: on a rewrite only, once, with counts of at least 1', () => {
    const input = action([rewrite('r')]);
    const sc = (patch: Partial<StructureChange>): StructureChange[] => [{ operationId: 'r', mode: 'reshape-blocks', beforeBlockCount: 2, afterBlockCount: 3, ...patch }];
    expect(checkDocumentActionPreview(input, dryRun(input), sc({})).changes[0].structure).toEqual({ mode: 'reshape-blocks', beforeBlockCount: 2, afterBlockCount: 3, changed: true });
    for (const bad of [sc({ operationId: 'x' }), sc({ afterBlockCount: 0 }), [...sc({}), ...sc({})]]) {
      expect(() => checkDocumentActionPreview(input, dryRun(input), bad)).toThrowError('修改预览包含无效的段落结构信息。');
    }
  });

  test('parameters: sorted keys, lists as indented JSON, empty objects, null and booleans', () => {
    expect(flattenParameters({ z: null, a: [1], m: {}, b: true, n: 2.5 })).toEqual([
      { path: 'a', value: '[\n  1\n]' },
      { path: 'b', value: 'true' },
      { path: 'm', value: '{}' },
      { path: 'n', value: '2.5' },
      { path: 'z', value: 'null' },
    ]);
    expect(flattenParameters({})).toEqual([]);
  });

  test('every contract operation has its label', () => {
    expect(Object.keys(DOCUMENT_ACTION_OPERATION_LABELS).sort()).toEqual([...DOCUMENT_ACTION_OPERATION_IDS].sort());
  });
});

// --- apply and undo on a fake engine host

function receiptOf(input: DocumentActionInput, preview: Rec, patch: Rec = {}): Rec {
  return {
    actionId: input.actionId,
    summary: input.summary,
    changedOperationCount: input.operations.filter((operation) => operation.op !== 'assert').length,
    operationCount: input.operations.length,
    receipt: { revision: { before: input.expectedRevision, after: '8' }, steps: preview.steps },
    ...patch,
  };
}

function fakeHost(apply: () => unknown, undo: (request: { expectedRevision: string }) => unknown = (request) => ({ noop: false, revision: { before: request.expectedRevision, after: 'u' } })) {
  const calls: { undo: unknown[] } = { undo: [] };
  const host: DocumentActionHost = {
    previewDocumentActions: () => ({}),
    applyDocumentActions: apply,
    undoDocumentAction: (request) => {
      calls.undo.push(request);
      return undo(request);
    },
  };
  return { host, calls };
}

describe('apply with verification', () => {
  const input = action([precondition(), rewrite('operation_2')]);
  const engine = dryRun(input);
  const confirmed = checkDocumentActionPreview(input, engine);

  test('a sound receipt passes and nothing is undone', () => {
    const { host, calls } = fakeHost(() => receiptOf(input, engine));
    expect(applyDocumentActionWithVerification(host, input, confirmed).changedOperationCount).toBe(1);
    expect(calls.undo).toEqual([]);
  });

  test.each<[string, Rec, string]>([
    ['another action id', { actionId: 'other' }, 'SuperDoc 返回的修改回执与已确认计划不一致。'],
    ['a wrong count', { changedOperationCount: 2 }, 'SuperDoc 回执中的实际修改数量不正确。'],
    ['revision after equal to before', { receipt: { revision: { before: '7', after: '7' }, steps: engine.steps } }, 'SuperDoc 没有产生可验证的新文档版本。'],
    ['tracked changes', { receipt: { revision: { before: '7', after: '8' }, steps: engine.steps, trackedChanges: [{ id: 'x' }] } }, '直接修改意外产生了 Word 修订记录。'],
    ['a step missing', { receipt: { revision: { before: '7', after: '8' }, steps: [(engine.steps as Rec[])[0]] } }, 'SuperDoc 修改回执包含缺失或重复的步骤。'],
    [
      'a step with tracked-change ids',
      { receipt: { revision: { before: '7', after: '8' }, steps: (engine.steps as Rec[]).map((s) => ({ ...s, trackedChangeIds: ['t'] })) } },
      'SuperDoc 未确认第 1 项修改已生效。',
    ],
    [
      'other resolutions than previewed',
      { receipt: { revision: { before: '7', after: '8' }, steps: (engine.steps as Rec[]).map((s, i) => (i === 1 ? { ...s, data: textData(['p2', '别处']) } : s)) } },
      '操作 operation_2 的应用结果与确认预览不一致。',
    ],
    [
      'another domain',
      { receipt: { revision: { before: '7', after: '8' }, steps: (engine.steps as Rec[]).map((s, i) => (i === 1 ? { ...s, data: { domain: 'structural' } } : s)) } },
      '操作 operation_2 的应用结果类型与确认预览不一致。',
    ],
  ])('%s: undone automatically, stage verification', (_name, patch, message) => {
    const { host, calls } = fakeHost(() => receiptOf(input, engine, patch));
    const failure = (() => {
      try {
        applyDocumentActionWithVerification(host, input, confirmed);
      } catch (error) {
        return error as Rec;
      }
      return null;
    })();
    expect(failure).toMatchObject({ name: 'DocumentActionApplicationFailure', message, stage: 'verification', retryable: true, rolledBack: true });
    const after = ((patch.receipt as Rec | undefined)?.revision as Rec | undefined)?.after ?? '8';
    expect(calls.undo).toEqual([{ actionId: 'act', expectedRevision: after }]);
  });

  test('a new table must come back with a real id', () => {
    const create = action([{ id: 'c', op: 'create.table', target: { kind: 'document', scope: 'body' }, args: { rows: 2 } }]);
    const preview = dryRun(create, (s) => ({ ...s, data: { domain: 'table', tableId: '(dry-run)' } }));
    const shown = checkDocumentActionPreview(create, preview);
    expect(checkDocumentActionReceipt(create, shown, receiptOf(create, preview, { receipt: { revision: { before: '7', after: '8' }, steps: [{ ...(preview.steps as Rec[])[0], data: { domain: 'table', tableId: 't5' } }] } }))).toBe(1);
    expect(() => checkDocumentActionReceipt(create, shown, receiptOf(create, preview))).toThrowError('操作 c 没有返回真实的新表格标识。');
  });

  test('a refused apply is stage apply and nothing is undone', () => {
    const { host, calls } = fakeHost(() => {
      throw new Error('engine said no');
    });
    expect(() => applyDocumentActionWithVerification(host, input, confirmed)).toThrowError(expect.objectContaining({ stage: 'apply', retryable: true, rolledBack: false, message: 'engine said no' }));
    expect(calls.undo).toEqual([]);
  });

  test('a failing automatic undo is stage rollback, not retryable, both messages', () => {
    const { host } = fakeHost(
      () => receiptOf(input, engine, { changedOperationCount: 5 }),
      () => {
        throw new Error('ui.document.undoAction: the document changed after this action.');
      },
    );
    expect(() => applyDocumentActionWithVerification(host, input, confirmed)).toThrowError(
      expect.objectContaining({ stage: 'rollback', retryable: false, rolledBack: false, message: 'SuperDoc 回执中的实际修改数量不正确。 自动撤销失败：ui.document.undoAction: the document changed after this action.' }),
    );
    const noop = fakeHost(() => receiptOf(input, engine, { changedOperationCount: 5 }), () => ({ noop: true, revision: { before: '8', after: '8' } }));
    expect(() => applyDocumentActionWithVerification(noop.host, input, confirmed)).toThrowError(expect.objectContaining({ stage: 'rollback', message: 'SuperDoc 回执中的实际修改数量不正确。 自动撤销失败：SuperDoc 没有撤销任何文档变化。' }));
  });
});

describe('undo check and error texts', () => {
  test.each<[string, unknown, string | null]>([
    ['sound', { noop: false, revision: { before: '8', after: '9' } }, null],
    ['noop', { noop: true, revision: { before: '8', after: '9' } }, 'SuperDoc 没有撤销任何文档变化。'],
    ['another revision before', { noop: false, revision: { before: '7', after: '9' } }, 'SuperDoc 返回了无法验证的撤销回执。'],
    ['no new revision', { noop: false, revision: { before: '8', after: '8' } }, 'SuperDoc 返回了无法验证的撤销回执。'],
    ['no answer', undefined, 'SuperDoc 返回了无法验证的撤销回执。'],
  ])('%s', (_name, answer, message) => {
    if (message === null) expect(() => checkUndoReceipt('8', answer)).not.toThrow();
    else expect(() => checkUndoReceipt('8', answer)).toThrowError(new Error(message));
  });

  test('messages and the precondition default', () => {
    expect(documentActionErrorMessage(new Error('  '))).toBe('文档操作失败。');
    expect(documentActionErrorMessage('说明')).toBe('说明');
    expect(documentActionErrorMessage({ message: 'x' })).toBe('文档操作失败。');
    expect(toApplicationFailure(new Error('旧预览'))).toMatchObject({ stage: 'precondition', retryable: true, rolledBack: false, message: '旧预览' });
  });
});
