import { beforeAll, describe, expect, test, vi } from 'vitest';
import type { AgentToolCall } from './chatTypes';
import { MAX_CONSECUTIVE_TOOL_FAILURES, TERMINAL_TOOL_FAILURE_MESSAGE } from './assistantConstants';
import { setDocumentActionContractLoader } from './documentActionCatalog';
import { buildDocumentActionToolRegistry, type BlockTarget, type DocumentActionScope, type DocumentActionToolRegistry } from './documentActionTools';
import { hasLoneSurrogate } from './hostLimits';
import { AgentToolFailure, buildToolFailureReplies, compactToolArgumentsForRepair, compileToolPlan, toAgentToolFailure, type CompileOptions } from './toolPlan';
import { contractDouble } from './testing/contractDouble';

const block = (nodeType: string, nodeId: string): BlockTarget => ({ kind: 'block', nodeType, nodeId });
const selection = { kind: 'selection' as const, target: { kind: 'selection', start: { kind: 'text', blockId: 'P1', offset: 0 }, end: { kind: 'text', blockId: 'P3', offset: 2 } } };
const scope: DocumentActionScope = { document: true, blockTargets: [block('paragraph', 'P1'), block('paragraph', 'P2'), block('table', 'T1')], literalText: '甲乙丙 hello world 丁' };
let registry: DocumentActionToolRegistry;
let noAssert: DocumentActionToolRegistry;

beforeAll(async () => {
  setDocumentActionContractLoader(async () => contractDouble());
  registry = await buildDocumentActionToolRegistry({ label: '当前选区', binding: selection, selectionStructure: { blockCount: 3 }, scope });
  noAssert = await buildDocumentActionToolRegistry({ label: '当前选区', binding: selection, scope: { ...scope, literalText: '' } });
});

let counter = 0;
function call(name: string, args: unknown): AgentToolCall {
  counter += 1;
  const rawArguments = typeof args === 'string' ? args : JSON.stringify(args);
  return { id: `call_${counter}`, name, arguments: args, rawArguments };
}

const options = (change: Partial<CompileOptions> = {}): CompileOptions => ({
  revision: '4',
  boundTarget: selection,
  selectionStructure: { blockCount: 3 },
  scope,
  createActionId: () => 'document_action_1',
  registry,
  ...change,
});

const lit = (pattern: string, occurrence = 'exactlyOne') => ({ kind: 'text', pattern, occurrence });
const del = (target: unknown, extra: Record<string, unknown> = {}) => call('document_delete_text', { summary: '删除文字', target, args: {}, ...extra });
const failureOf = (run: () => unknown) => {
  try {
    run();
  } catch (error) {
    return error as AgentToolFailure;
  }
  throw new Error('expected a failure');
};

describe('the call set', () => {
  test.each([
    { name: 'no calls', calls: () => [] },
    { name: 'repeated ids', calls: () => [del(lit('甲')), { ...del(lit('乙')), id: 'same' }, { ...del(lit('丙')), id: 'same' }] },
    { name: '51 calls', calls: () => Array.from({ length: 51 }, () => del(lit('甲'))) },
  ])('$name fail with no call id', ({ calls }) => {
    const failure = failureOf(() => compileToolPlan(calls(), options()));
    expect(failure).toMatchObject({ name: 'AgentToolFailure', code: 'invalid_tool_call_set', path: 'tool_calls', toolCallId: null, message: 'AI 修改计划必须包含 1-50 个具有唯一 ID 的工具调用。' });
  });

  test('an unknown tool in the middle names that call; the others are rejected with the plan', () => {
    const calls = [del(lit('甲')), call('document_shred', { summary: 's' }), del(lit('乙'))];
    const failure = failureOf(() => compileToolPlan(calls, options()));
    expect(failure).toMatchObject({ code: 'unknown_tool', path: 'name', toolCallId: calls[1].id, message: '模型请求了当前上下文未提供的工具：document_shred。' });
    const replies = buildToolFailureReplies({ calls, assistantText: '  ', failure, consecutiveFailures: 1, maxConsecutiveFailures: 5, terminalFailureMessage: TERMINAL_TOOL_FAILURE_MESSAGE });
    const errors = replies.slice(1).map((reply) => JSON.parse((reply as { content: string }).content).error);
    expect(errors).toEqual([
      { code: 'atomic_plan_rejected', path: null, message: '同一原子计划中的另一项工具调用未通过验证，整个计划均未进入预览。' },
      { code: 'unknown_tool', path: 'name', message: '模型请求了当前上下文未提供的工具：document_shred。' },
      { code: 'atomic_plan_rejected', path: null, message: '同一原子计划中的另一项工具调用未通过验证，整个计划均未进入预览。' },
    ]);
  });
});

describe('one call', () => {
  const T = (target: unknown) => del(target);
  test.each([
    ['argument text that is not JSON', call('document_delete_text', '{"summary":'), 'AI 返回了无法解析的工具参数。'],
    ['JSON text of a list', call('document_delete_text', '[]'), 'AI 工具参数必须是 JSON 对象。'],
    ['a number as arguments', call('document_delete_text', 7), 'AI 工具参数必须是对象。'],
    ['arguments nested too deep', call('document_delete_text', JSON.parse('{"summary":"s","target":{"kind":"context"},"args":' + '{"a":'.repeat(80) + '1' + '}'.repeat(80) + '}')), 'AI 工具参数嵌套层级超过安全限制。'],
    ['no summary', call('document_delete_text', { target: lit('甲'), args: {} }), 'document_delete_text 缺少 summary。'],
    ['a blank summary', call('document_delete_text', { summary: ' ', target: lit('甲'), args: {} }), 'document_delete_text 缺少 summary。'],
    ['a summary of 501', call('document_delete_text', { summary: 's'.repeat(501), target: lit('甲'), args: {} }), 'document_delete_text 缺少 summary。'],
    ['an extra op key', del(lit('甲'), { op: 'text.delete' }), '工具调用 1包含不受支持的字段：op。'],
    ['two extra keys', del(lit('甲'), { op: 1, why: 2 }), '工具调用 1包含不受支持的字段：op、why。'],
    ['no target', call('document_delete_text', { summary: 's', args: {} }), '第 1 个操作缺少有效目标。'],
    ['a target without kind', T({ pattern: '甲' }), '第 1 个操作缺少目标类型。'],
    ['a kind of 33', T({ kind: 'k'.repeat(33) }), '第 1 个操作缺少目标类型。'],
    ['a context target with more', T({ kind: 'context', id: 'x' }), 'context 目标包含不受支持的字段：id。'],
    ['a document target with more', call('document_apply_format', { summary: 's', target: { kind: 'document', scope: 'body', all: true }, args: { inline: { fontSize: 12 } } }), 'document 目标包含不受支持的字段：all。'],
    ['a document target of the header', call('document_apply_format', { summary: 's', target: { kind: 'document', scope: 'header' }, args: { inline: { fontSize: 12 } } }), 'document 目标的 scope 必须是 body。'],
    ['a block target without a type', T({ kind: 'block', nodeId: 'P1' }), 'block 目标缺少 nodeType。'],
    ['a block target without an id', T({ kind: 'block', nodeType: 'paragraph', nodeId: ' ' }), 'block 目标缺少 nodeId。'],
    ['a block target with more', T({ kind: 'block', nodeType: 'paragraph', nodeId: 'P1', index: 2 }), 'block 目标包含不受支持的字段：index。'],
    ['a text target without occurrence', T({ kind: 'text', pattern: '甲' }), 'text 目标缺少 occurrence。'],
    ['an unknown occurrence', T(lit('甲', 'second')), 'AI 提交了无效的文本匹配方式：second。'],
    ['caseSensitive as text', T({ ...lit('甲'), caseSensitive: 'yes' }), 'text 目标的 caseSensitive 必须是布尔值。'],
    ['wholeWord as a number', T({ ...lit('甲'), wholeWord: 1 }), 'text 目标的 wholeWord 必须是布尔值。'],
    ['no pattern', T({ kind: 'text', occurrence: 'first' }), 'text 目标缺少字面文本。'],
    ['a pattern of 2001', T(lit('甲'.repeat(2_001))), 'text 目标缺少字面文本。'],
    ['a regex target', T({ kind: 'regex', pattern: '.*' }), 'AI 提交了无效的目标类型：regex。'],
    ['args that are a list', call('document_delete_text', { summary: 's', target: lit('甲'), args: [] }), '工具调用 1 的 args 必须是对象。'],
    ['args outside the schema', call('document_delete_text', { summary: 's', target: lit('甲'), args: { all: true } }), 'AI 请求的 text.delete 参数不符合 SuperDoc 的精确操作契约。'],
    ['a target the operation does not allow', call('document_create_paragraph', { summary: 's', target: lit('甲'), args: { text: 'x', position: 'after' } }), 'AI 为 create.paragraph 提交了不受当前上下文允许的目标。'],
    ['structureMode outside a rewrite', del(lit('甲'), { structureMode: 'preserve-blocks' }), '第 1 个操作仅可在 text.rewrite 中声明 structureMode。'],
    ['an unknown structureMode', call('document_rewrite_text', { summary: 's', target: { kind: 'context' }, args: { replacement: { blocks: [{ text: 'a' }] } }, structureMode: 'merge' }), '第 1 个操作包含无效的 structureMode。'],
    ['a table call with more', call('document_edit_table', { summary: 's', action: {}, op: 1 }), '表格工具调用 1包含不受支持的字段：op。'],
    ['a table call without action', call('document_edit_table', { summary: 's' }), '表格工具调用 1 缺少 action。'],
    ['an action with more', call('document_edit_table', { summary: 's', action: { command: 'tables.delete', target: block('table', 'T1'), args: {}, why: 1 } }), '表格工具调用 1 的 action包含不受支持的字段：why。'],
    ['a blank command', call('document_edit_table', { summary: 's', action: { command: '  ', target: block('table', 'T1'), args: {} } }), '表格工具调用 1 缺少 command。'],
    ['table args that are text', call('document_edit_table', { summary: 's', action: { command: 'tables.delete', target: block('table', 'T1'), args: '{}' } }), '表格工具调用 1 的 args 必须是对象。'],
    ['a precondition that is not an object', del(lit('甲'), { preconditions: ['x'] }), '第 1 个 precondition 无效。'],
    ['a precondition with more', del(lit('甲'), { preconditions: [{ target: lit('甲'), expectCount: 1, note: 'n' }] }), '第 1 个 precondition包含不受支持的字段：note。'],
  ])('%s', (_name, bad, message) => {
    const failure = failureOf(() => compileToolPlan([bad], options()));
    expect(failure).toMatchObject({ code: 'tool_validation_error', path: null, toolCallId: bad.id, message });
  });

  test.each([
    ['a table call without command', call('document_edit_table', { summary: 's', action: { target: block('table', 'T1'), args: {} } }), 'missing_required_field', 'action.command', 'document_edit_table 的 action 缺少 command。'],
    ['a command not offered', call('document_edit_table', { summary: 's', action: { command: 'tables.move', target: block('table', 'T1'), args: {} } }), 'unsupported_table_command', 'action.command', '当前上下文未开放表格命令：tables.move。'],
    ['preconditions that are not a list', del(lit('甲'), { preconditions: {} }), 'invalid_preconditions', 'preconditions', 'preconditions 必须是包含 1-20 项的数组。'],
    ['no preconditions', del(lit('甲'), { preconditions: [] }), 'invalid_preconditions', 'preconditions', 'preconditions 必须是包含 1-20 项的数组。'],
    ['21 preconditions', del(lit('甲'), { preconditions: Array.from({ length: 21 }, () => ({ target: lit('甲'), expectCount: 1 })) }), 'invalid_preconditions', 'preconditions', 'preconditions 必须是包含 1-20 项的数组。'],
    ['a block precondition', del(lit('甲'), { preconditions: [{ target: block('paragraph', 'P1'), expectCount: 1 }] }), 'invalid_precondition_target', 'preconditions[0].target', 'preconditions 只能验证精确字面文本目标。'],
    ['a negative count', del(lit('甲'), { preconditions: [{ target: lit('甲'), expectCount: 1 }, { target: lit('乙'), expectCount: -1 }] }), 'invalid_precondition_count', 'preconditions[1].expectCount', 'precondition.expectCount 必须是非负整数。'],
    ['a fractional count', del(lit('甲'), { preconditions: [{ target: lit('甲'), expectCount: 1.5 }] }), 'invalid_precondition_count', 'preconditions[0].expectCount', 'precondition.expectCount 必须是非负整数。'],
    ['args over 100,000', call('document_insert_text', { summary: 's', target: lit('甲'), args: { text: 'x'.repeat(100_000) } }), 'tool_arguments_too_large', 'args', 'document_insert_text 的 args 超过安全限制。'],
  ])('%s', (_name, bad, code, path, message) => {
    const failure = failureOf(() => compileToolPlan([bad], options()));
    expect(failure).toMatchObject({ code, path, toolCallId: bad.id, message });
  });

  test('preconditions without assert in the registry', () => {
    const bad = call('document_delete_text', { summary: 's', target: { kind: 'context' }, args: {}, preconditions: [{ target: lit('甲'), expectCount: 1 }] });
    expect(failureOf(() => compileToolPlan([bad], options({ registry: noAssert })))).toMatchObject({ code: 'preconditions_unavailable', path: 'preconditions', toolCallId: bad.id });
  });

  test('the plan total of arguments', () => {
    const calls = Array.from({ length: 5 }, () => call('document_insert_text', { summary: 's', target: lit('甲'), args: { text: 'x'.repeat(90_000) } }));
    expect(failureOf(() => compileToolPlan(calls, options()))).toMatchObject({ code: 'tool_plan_too_large', path: 'tool_calls', toolCallId: calls[4].id, message: 'AI 修改计划参数总量超过安全限制。' });
  });

  test('too many operations with preconditions', () => {
    const twenty = Array.from({ length: 20 }, () => ({ target: lit('甲'), expectCount: 1 }));
    const calls = Array.from({ length: 3 }, () => del(lit('乙'), { preconditions: twenty }));
    expect(failureOf(() => compileToolPlan(calls, options()))).toMatchObject({ code: 'invalid_operation_count', path: 'tool_calls', toolCallId: null, message: 'AI 修改计划必须编译为 1-50 个操作。' });
  });
});

describe('a compiled plan', () => {
  test('preconditions before their mutation, targets trimmed, the envelope in order', () => {
    const createActionId = vi.fn(() => 'document_action_42');
    const calls = [
      call('document_delete_text', {
        summary: '  删除乙  ',
        target: { kind: 'text', pattern: '  hello world ', occurrence: 'all', wholeWord: true },
        args: {},
        preconditions: [
          { target: lit(' 甲 '), expectCount: 1 },
          { target: { ...lit('丙'), caseSensitive: false }, expectCount: 0 },
        ],
      }),
    ];
    const plan = compileToolPlan(calls, options({ createActionId }));
    expect(createActionId).toHaveBeenCalledTimes(1);
    expect(Object.keys(plan.input)).toEqual(['schemaVersion', 'actionId', 'summary', 'expectedRevision', 'boundTarget', 'operations']);
    expect(plan.input).toMatchObject({ schemaVersion: 'vrel-document-actions/1.2', actionId: 'document_action_42', summary: '删除乙', expectedRevision: '4', boundTarget: selection });
    expect(plan.input.operations).toEqual([
      { id: 'operation_1', op: 'assert', target: { kind: 'text', pattern: '甲', occurrence: 'exactlyOne' }, args: { expectCount: 1 } },
      { id: 'operation_2', op: 'assert', target: { kind: 'text', pattern: '丙', occurrence: 'exactlyOne', caseSensitive: false }, args: { expectCount: 0 } },
      { id: 'operation_3', op: 'text.delete', target: { kind: 'text', pattern: 'hello world', occurrence: 'all', wholeWord: true }, args: {} },
    ]);
    expect(Object.keys(plan.input.operations[2].target)).toEqual(['kind', 'pattern', 'occurrence', 'wholeWord']);
    expect(plan.riskReasons).toEqual(['包含删除、结构、表格或新建内容等高影响操作', '包含删除正文', '会修改文档内的全部匹配项', '一次影响多个文档位置']);
  });

  test('no bound target: none in the action', () => {
    const plan = compileToolPlan([del(lit('甲'))], options({ boundTarget: null }));
    expect(plan.input).not.toHaveProperty('boundTarget');
  });

  test('20 preconditions are accepted', () => {
    const plan = compileToolPlan([del(lit('甲'), { preconditions: Array.from({ length: 20 }, () => ({ target: lit('乙'), expectCount: 1 })) })], options());
    expect(plan.input.operations).toHaveLength(21);
    expect(plan.input.operations[20].id).toBe('operation_21');
  });

  test('a single delete on all matches gives its three notes in order', () => {
    expect(compileToolPlan([del(lit('甲', 'all'))], options()).riskReasons).toEqual(['包含删除、结构、表格或新建内容等高影响操作', '包含删除正文', '会修改文档内的全部匹配项']);
  });

  test.each([
    { name: 'first occurrence', calls: () => [call('document_insert_text', { summary: 's', target: lit('甲', 'first'), args: { text: 'x' } })], notes: ['目标不是唯一匹配'] },
    { name: 'the whole body', calls: () => [call('document_apply_format', { summary: 's', target: { kind: 'document', scope: 'body' }, args: { inline: { fontSize: 16 } } })], notes: ['会统一修改整个文档正文的格式'] },
    {
      name: 'four operations over three places',
      calls: () => [
        call('document_insert_text', { summary: 'a', target: lit('甲'), args: { text: 'x' } }),
        call('document_insert_text', { summary: 'b', target: lit('乙'), args: { text: 'x' } }),
        call('document_insert_text', { summary: 'c', target: lit('丙'), args: { text: 'x' } }),
        call('document_insert_text', { summary: 'd', target: lit('丙'), args: { text: 'y' } }),
      ],
      notes: ['一次包含较多操作', '一次影响多个文档位置'],
    },
  ])('risk notes: $name', ({ calls, notes }) => {
    expect(compileToolPlan(calls(), options()).riskReasons).toEqual(notes);
  });

  test('summaries: exact repeats once, joined in call order', () => {
    const calls = [
      call('document_insert_text', { summary: '补充说明', target: lit('甲'), args: { text: 'x' } }),
      call('document_insert_text', { summary: '补充说明', target: lit('乙'), args: { text: 'y' } }),
      call('document_delete_text', { summary: '删除多余文字', target: lit('丙'), args: {} }),
    ];
    expect(compileToolPlan(calls, options()).input.summary).toBe('补充说明；删除多余文字');
  });

  test('the joined summary stays within 500 UTF-16 units on a character boundary', () => {
    const calls = ['😀', '🎉', '👍'].map((emoji, i) => call('document_insert_text', { summary: emoji.repeat(200), target: lit('甲'), args: { text: String(i) } }));
    const { summary } = compileToolPlan(calls, options()).input;
    expect(summary.length).toBeLessThanOrEqual(500);
    expect(summary.length).toBeGreaterThanOrEqual(499);
    expect(hasLoneSurrogate(summary)).toBe(false);
    expect(summary.startsWith('😀'.repeat(200) + '；🎉')).toBe(true);
  });

  test('a body format with preconditions is accepted', () => {
    const plan = compileToolPlan([call('document_apply_format', { summary: 's', target: { kind: 'document', scope: 'body' }, args: { inline: { fontSize: 16 } }, preconditions: [{ target: lit('甲'), expectCount: 1 }] })], options());
    expect(plan.input.operations.map((operation) => operation.op)).toEqual(['assert', 'format.apply']);
  });
});

describe('plan-level rules', () => {
  const format = () => call('document_apply_format', { summary: 's', target: { kind: 'document', scope: 'body' }, args: { inline: { fontSize: 16 } } });
  const table = () => call('document_edit_table', { summary: 's', action: { command: 'tables.delete', target: block('table', 'T1'), args: {} } });
  const story = { kind: 'selection' as const, target: { ...selection.target, story: { kind: 'story', storyType: 'headerFooterPart' } } };
  test.each([
    { name: 'a context target with no bound selection', calls: () => [del({ kind: 'context' })], change: { boundTarget: null }, message: 'AI 计划引用了当前选区，但发送请求时没有绑定可信选区。' },
    { name: 'a header selection mixed with a literal target', calls: () => [del({ kind: 'context' }), del(lit('甲'))], change: { boundTarget: story }, message: '页眉、页脚或脚注选区不能与正文中的其他目标混合修改。' },
    { name: 'a header selection with a precondition', calls: () => [del({ kind: 'context' }, { preconditions: [{ target: lit('甲'), expectCount: 1 }] })], change: { boundTarget: story }, message: '页眉、页脚或脚注选区不能与正文中的其他目标混合修改。' },
    { name: 'a block outside the frozen scope', calls: () => [del(block('paragraph', 'P2'))], change: { scope: { ...scope, blockTargets: [block('paragraph', 'P1')] } }, message: 'AI 请求了本次文档上下文之外的对象：P2。' },
    { name: 'the body when the scope does not open it', calls: () => [format()], change: { scope: { ...scope, document: false } }, message: 'AI 请求了本次上下文未开放的全文目标。' },
    { name: 'literal text not in the frozen context', calls: () => [del(lit('戊'))], change: {}, message: 'AI 请求的字面文本不在本次冻结的文档上下文中。' },
    { name: 'literal text in another case', calls: () => [del(lit('HELLO'))], change: {}, message: 'AI 请求的字面文本不在本次冻结的文档上下文中。' },
    { name: 'a table operation with another mutation', calls: () => [table(), del(lit('甲'))], change: {}, message: '表格或结构操作必须作为本次计划中唯一的修改操作提交。' },
    { name: 'the body with a second mutation', calls: () => [format(), del(lit('甲'))], change: {}, message: '全文目标只能用于单独的 format.apply 格式操作。' },
  ])('$name', ({ calls, change, message }) => {
    const failure = failureOf(() => compileToolPlan(calls(), options(change as Partial<CompileOptions>)));
    expect(failure).not.toBeInstanceOf(AgentToolFailure);
    expect(failure.message).toBe(message);
  });

  test('a table operation alone passes', () => {
    expect(compileToolPlan([table()], options()).riskReasons).toEqual(['包含删除、结构、表格或新建内容等高影响操作']);
  });
});

describe('a selection of three blocks', () => {
  const rewrite = (structureMode: string | undefined, replacement: unknown, target: unknown = { kind: 'context' }) =>
    call('document_rewrite_text', { summary: '改写', target, args: { replacement }, ...(structureMode ? { structureMode } : {}) });
  const blocks = (n: number) => ({ blocks: Array.from({ length: n }, (_, i) => ({ text: `第${i + 1}段` })) });
  test.each([
    { name: 'preserve with 2 blocks', c: () => rewrite('preserve-blocks', blocks(2)), message: '保持段落结构要求输出 3 个文本块，但模型返回了 2 个；已拒绝可能合并段落的修改。' },
    { name: 'reshape with 3 blocks', c: () => rewrite('reshape-blocks', blocks(3)), message: '模型声明要重组段落，但输出段落数没有变化；请使用 preserve-blocks，避免含糊的结构修改。' },
    { name: 'replacement.text', c: () => rewrite('preserve-blocks', { text: '整段' }), message: '操作 operation_1 的跨段落改写不能使用 replacement.text，必须逐段提供 replacement.blocks。' },
    { name: 'no structureMode', c: () => rewrite(undefined, blocks(3)), message: '跨段落改写必须明确声明 structureMode；当前选区包含 3 个文本块。' },
    { name: 'structureMode on a literal target', c: () => rewrite('preserve-blocks', { text: '新' }, lit('甲')), message: '操作 operation_1 不是跨段落可信选区改写，不能声明 structureMode。' },
  ])('$name fails', ({ c, message }) => {
    expect(failureOf(() => compileToolPlan([c()], options())).message).toBe(message);
  });

  test('reshape to 2 blocks passes with its note; structureMode stays out of the action', () => {
    const plan = compileToolPlan([rewrite('reshape-blocks', blocks(2))], options());
    expect(plan.structureChanges).toEqual([{ operationId: 'operation_1', mode: 'reshape-blocks', beforeBlockCount: 3, afterBlockCount: 2 }]);
    expect(plan.riskReasons).toEqual(['会重组所选段落结构（3 → 2）']);
    expect(JSON.stringify(plan.input)).not.toContain('structureMode');
  });

  test('a literal-target rewrite without structureMode passes', () => {
    expect(compileToolPlan([rewrite(undefined, { text: '新' }, lit('甲'))], options()).structureChanges).toEqual([]);
  });
});

describe('failure replies', () => {
  const calls = () => [call('document_delete_text', { summary: 's', target: lit('甲'), args: {} }), call('document_insert_text', { summary: 's' })];
  test.each([
    { failures: MAX_CONSECUTIVE_TOOL_FAILURES, terminal: true },
    { failures: MAX_CONSECUTIVE_TOOL_FAILURES - 1, terminal: false },
  ])('at $failures of 5', ({ failures, terminal }) => {
    const round = calls();
    const failure = new AgentToolFailure('invalid_tool_call_set', 'AI 修改计划必须包含 1-50 个具有唯一 ID 的工具调用。', 'tool_calls');
    const replies = buildToolFailureReplies({ calls: round, assistantText: ' 我来修改。 ', failure, consecutiveFailures: failures, maxConsecutiveFailures: 5, terminalFailureMessage: TERMINAL_TOOL_FAILURE_MESSAGE });
    expect(replies[0]).toEqual({
      role: 'assistant',
      content: '我来修改。',
      toolCalls: round.map((c) => ({ id: c.id, type: 'function', function: { name: c.name, arguments: c.rawArguments } })),
    });
    for (const [i, reply] of replies.slice(1).entries()) {
      expect(reply).toMatchObject({ role: 'tool', toolCallId: round[i].id });
      const content = JSON.parse((reply as { content: string }).content);
      expect(Object.keys(content)).toEqual(['ok', 'retryable', 'consecutiveFailures', 'terminal', 'originalArgumentsTruncated', 'error', 'instruction']);
      // a failure without a call id reaches every call unchanged
      expect(content).toMatchObject({ ok: false, retryable: !terminal, consecutiveFailures: failures, terminal, originalArgumentsTruncated: false, error: { code: 'invalid_tool_call_set', path: 'tool_calls' } });
      expect(content.instruction).toBe(
        terminal
          ? `不要再次调用工具。下一轮直接用自然语言向用户说明："${TERMINAL_TOOL_FAILURE_MESSAGE}"。`
          : '根据错误路径、错误说明和当前工具 JSON Schema 修正参数，然后重新提交完整调用。不要要求用户处理内部协议字段。',
      );
    }
  });

  test('an oversized argument text is echoed as a bounded repair record', () => {
    const round = [{ ...call('document_insert_text', {}), rawArguments: 'x'.repeat(8_001) }];
    const replies = buildToolFailureReplies({ calls: round, assistantText: null, failure: toAgentToolFailure(new Error('坏')), consecutiveFailures: 1, maxConsecutiveFailures: 5, terminalFailureMessage: TERMINAL_TOOL_FAILURE_MESSAGE });
    expect(replies[0]).toMatchObject({ content: null });
    const echoed = (replies[0] as { toolCalls: { function: { arguments: string } }[] }).toolCalls[0].function.arguments;
    expect(echoed.length).toBeLessThanOrEqual(8_000);
    expect(JSON.parse((replies[1] as { content: string }).content)).toMatchObject({ originalArgumentsTruncated: true, error: { code: 'tool_validation_error', path: null, message: '坏' } });
  });
});

describe('compactToolArgumentsForRepair', () => {
  test.each([
    { name: '8,000 characters pass whole', text: 'x'.repeat(8_000), prefix: null },
    { name: '8,001 characters', text: 'x'.repeat(8_001), prefix: 4_000 },
    { name: '8,001 characters of quotes halve the prefix', text: '"'.repeat(8_001), prefix: 2_000 },
    { name: '8,001 with emoji never end on half a pair', text: 'a' + '😀'.repeat(4_000), prefix: 3_999 },
    { name: 'backslashes that escape past every prefix', text: '\u0001'.repeat(9_000), prefix: 1_000 },
  ])('$name', ({ text, prefix }) => {
    const { value, truncated } = compactToolArgumentsForRepair(text);
    expect(value.length).toBeLessThanOrEqual(8_000);
    expect(value).not.toMatch(/\\ud[89ab][0-9a-f]{2}(?!\\ud[c-f])/i);
    if (prefix === null) {
      expect({ value, truncated }).toEqual({ value: text, truncated: false });
      return;
    }
    const record = JSON.parse(value);
    expect(truncated).toBe(true);
    expect(Object.keys(record)).toEqual(['_vrelRepairNote', 'originalChars', 'prefix']);
    expect(record.originalChars).toBe(text.length);
    expect(record.prefix).toBe(text.slice(0, prefix));
    expect(hasLoneSurrogate(record.prefix)).toBe(false);
  });
});

describe('toAgentToolFailure', () => {
  test.each([
    { error: new AgentToolFailure('unknown_tool', 'm', 'name', 'c1'), code: undefined, want: { code: 'unknown_tool', message: 'm', path: 'name', toolCallId: 'c1' } },
    { error: new Error('坏了'), code: 'document_tool_validation_error', want: { code: 'document_tool_validation_error', message: '坏了', path: null, toolCallId: null } },
    { error: '文字', code: undefined, want: { code: 'tool_validation_error', message: '文字', path: null, toolCallId: null } },
    { error: { weird: true }, code: undefined, want: { code: 'tool_validation_error', message: '工具调用未通过本地验证。', path: null, toolCallId: null } },
  ])('%#', ({ error, code, want }) => {
    const failure = toAgentToolFailure(error, code);
    expect(failure.name).toBe('AgentToolFailure');
    expect({ code: failure.code, message: failure.message, path: failure.path, toolCallId: failure.toolCallId }).toEqual(want);
  });
});
