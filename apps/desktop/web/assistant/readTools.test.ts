import { describe, expect, test } from 'vitest';
import type { AgentToolCall } from './chatTypes';
import { DocumentContextIndex, type ExtractedBlockInput } from './documentContextIndex';
import { READ_TOOL_MESSAGE_CHARACTER_LIMIT, hasLoneSurrogate } from './hostLimits';
import {
  DOCUMENT_READ_TOOL_NAMES,
  buildReadToolDefinitions,
  echoToolCalls,
  buildReadToolRules,
  executeReadTools,
  initialReadAllowance,
  isDocumentReadTool,
  readAllowanceAfterRound,
  readToolsEnabled,
  rejectMixedReadWriteRound,
  selectRequestTools,
} from './readTools';
import { estimateTokens, planTokenBudget } from './tokenBudget';

const p = (nodeId: string, text: string): ExtractedBlockInput => ({ nodeId, type: 'paragraph', text });
const h = (nodeId: string, text: string, headingLevel: number): ExtractedBlockInput => ({ nodeId, type: 'heading', text, headingLevel });
const index = new DocumentContextIndex({
  revision: '3',
  blocks: [h('H1', 'Budget', 1), p('P1', 'the budget figures'), p('BIG', 'word '.repeat(20_000)), h('H2', 'Staff', 1), p('P2', 'people')],
});

let counter = 0;
function call(name: string, args: unknown, raw?: string): AgentToolCall {
  counter += 1;
  const rawArguments = raw ?? (typeof args === 'string' ? args : JSON.stringify(args));
  return { id: `call_${counter}`, name, arguments: args, rawArguments };
}

function results(round: ReturnType<typeof executeReadTools>) {
  return round.messages.slice(1).map((message) => JSON.parse((message as { content: string }).content));
}

describe('definitions and rules', () => {
  test('four tools in order, closed parameter schemas', () => {
    const tools = buildReadToolDefinitions();
    expect(tools.map((tool) => tool.function.name)).toEqual([...DOCUMENT_READ_TOOL_NAMES]);
    for (const tool of tools) {
      expect(Object.keys(tool)).toEqual(['type', 'function']);
      expect(Object.keys(tool.function)).toEqual(['name', 'description', 'parameters']);
      expect(tool.function.parameters.additionalProperties).toBe(false);
    }
    expect(Object.keys(tools[1].function.parameters)).toEqual(['type', 'additionalProperties', 'required', 'properties']);
    expect(tools[2].function.parameters.properties).toEqual({
      blockIds: { type: 'array', minItems: 1, maxItems: 20, uniqueItems: true, items: { type: 'string', minLength: 1, maxLength: 512 } },
    });
    expect(tools[0].function.parameters).not.toHaveProperty('required');
  });

  test('isDocumentReadTool', () => {
    expect(DOCUMENT_READ_TOOL_NAMES.every(isDocumentReadTool)).toBe(true);
    expect(isDocumentReadTool('document_rewrite_text')).toBe(false);
    expect(isDocumentReadTool(' document_search')).toBe(false);
  });

  test.each([
    { enabled: true, registryTools: 2, names: 6, choice: 'auto' },
    { enabled: false, registryTools: 2, names: 2, choice: 'auto' },
    { enabled: true, registryTools: 0, names: 4, choice: 'auto' },
    { enabled: false, registryTools: 0, names: 0, choice: 'none' },
  ])('selectRequestTools enabled=$enabled with $registryTools action tools', ({ enabled, registryTools, names, choice }) => {
    const tool = (name: string) => ({ name, kind: 'operation' as const, operationIds: [], tool: { type: 'function' as const, function: { name, description: 'd', parameters: {} } } });
    const registry = { tools: Array.from({ length: registryTools }, (_, i) => tool(`t${i}`)) };
    const chosen = selectRequestTools(registry, enabled);
    expect(chosen.tools).toHaveLength(names);
    expect(chosen.toolChoice).toBe(choice);
    if (enabled && registryTools) expect(chosen.tools.map((t) => t.function.name)).toEqual([...DOCUMENT_READ_TOOL_NAMES, 't0', 't1']);
  });

  test('rules text', () => {
    expect(buildReadToolRules(true).split('\n')).toHaveLength(5);
    expect(buildReadToolRules(true).startsWith('当前还提供四个只读文档工具：document_get_outline、document_search、document_read_blocks、document_read_section。\n')).toBe(true);
    expect(buildReadToolRules(false)).toBe('本轮的文档读取预算已经用完。请依据已有证据回答或提出一个必要澄清问题，不得继续请求读取工具。');
  });
});

describe('the read allowance of a turn', () => {
  test('starts at the budget, enables tools above 128, each round costs at least 3,000', () => {
    expect(initialReadAllowance(planTokenBudget({ contextWindow: 128_000 }))).toBe(24_000);
    expect([0, 128, 129].map(readToolsEnabled)).toEqual([false, false, true]);
    expect(readAllowanceAfterRound(24_000, 1_200)).toBe(21_000);
    expect(readAllowanceAfterRound(24_000, 5_000)).toBe(19_000);
    expect(readAllowanceAfterRound(2_000, 1)).toBe(0);
  });
});

describe('executeReadTools', () => {
  test('the echo, the results in call order and their key order', () => {
    const calls = [call('document_get_outline', {}, '  {}  '), call('document_search', { query: 'budget' }), { ...call('document_read_section', { headingId: 'H2' }), rawArguments: '' }];
    const round = executeReadTools({ calls, index, remainingTokens: 9_000 });
    expect(round.messages[0]).toEqual({
      role: 'assistant',
      content: null,
      toolCalls: [
        { id: calls[0].id, type: 'function', function: { name: 'document_get_outline', arguments: '{}' } },
        { id: calls[1].id, type: 'function', function: { name: 'document_search', arguments: '{"query":"budget"}' } },
        { id: calls[2].id, type: 'function', function: { name: 'document_read_section', arguments: '{}' } },
      ],
    });
    expect(round.messages.slice(1).map((m) => (m as { toolCallId: string }).toolCallId)).toEqual(calls.map((c) => c.id));
    const [outline, search, section] = results(round);
    expect(Object.keys(outline)).toEqual(['ok', 'revision', 'tool', 'partial', 'estimatedTokens', 'blockIds', 'content', 'instruction']);
    expect(outline).toMatchObject({ ok: true, revision: '3', tool: 'document_get_outline', partial: false, blockIds: ['H1', 'H2'], content: '- [H1] Budget\n- [H2] Staff' });
    expect(outline.instruction).toBe('只读结果已返回。若要修改，请在下一轮使用修改工具，并且只使用已读取的准确目标。');
    expect(search.blockIds).toEqual(['H1', 'P1', 'BIG', 'H2']); // BIG sits under the matched heading
    expect(JSON.parse(search.content)[0]).toEqual({ nodeId: 'H1', type: 'heading', headingPath: ['Budget'], excerpt: 'Budget', score: expect.any(Number) });
    expect(search.content).toContain('\n  {\n    "nodeId"');
    expect(section).toMatchObject({ blockIds: ['H2', 'P2'], partial: false });
    // outline and search disclose nothing
    expect(round.discoveredBlockIds).toEqual(['H2', 'P2']);
    expect(round.failures).toBe(0);
    const contents = round.messages.slice(1).map((m) => (m as { content: string }).content);
    expect(round.consumedTokens).toBe(contents.reduce((sum, text) => sum + Math.max(128, estimateTokens(text)), 0));
  });

  test.each([
    { calls: 3, remaining: 9_000, allowance: 3_000 },
    { calls: 3, remaining: 100, allowance: 128 },
    { calls: 1, remaining: -50, allowance: 128 },
    { calls: 2, remaining: 16_000, allowance: 8_000 },
  ])('$calls calls with $remaining remaining get $allowance each', ({ calls, remaining, allowance }) => {
    const round = executeReadTools({ calls: Array.from({ length: calls }, () => call('document_read_blocks', { blockIds: ['BIG'] })), index, remainingTokens: remaining });
    for (const result of results(round)) {
      expect(result.partial).toBe(true);
      expect(result.estimatedTokens).toBeLessThanOrEqual(allowance);
      expect(result.estimatedTokens).toBeGreaterThan(allowance * 0.9);
      expect(result.instruction).toBe('结果受本轮读取预算限制。可以缩小范围后再次读取，或依据现有证据回答。');
    }
  });

  test.each([
    ['an unknown tool', call('document_delete_everything', {}), '未知的只读文档工具：document_delete_everything。'],
    ['argument text that is not JSON', call('document_search', '{"query":'), '工具参数不是有效 JSON。'],
    ['an array', call('document_search', []), '工具参数必须是 JSON 对象。'],
    ['null', call('document_search', null), '工具参数必须是 JSON 对象。'],
    ['JSON text of an array', call('document_search', '[1]'), '工具参数必须是 JSON 对象。'],
    ['unknown keys', call('document_search', { query: 'x', op: 1, extra: 2 }), '工具参数包含未知字段：op、extra。'],
    ['maxDepth 0', call('document_get_outline', { maxDepth: 0 }), 'maxDepth 必须是 1–9 的整数。'],
    ['maxDepth 10', call('document_get_outline', { maxDepth: 10 }), 'maxDepth 必须是 1–9 的整数。'],
    ['maxDepth 2.5', call('document_get_outline', { maxDepth: 2.5 }), 'maxDepth 必须是 1–9 的整数。'],
    ['maxDepth null', call('document_get_outline', { maxDepth: null }), 'maxDepth 必须是 1–9 的整数。'],
    ['limit as a string', call('document_search', { query: 'x', limit: '5' }), 'limit 必须是 1–20 的整数。'],
    ['no query', call('document_search', {}), 'query 必须是非空字符串。'],
    ['a blank query', call('document_search', { query: '  \n' }), 'query 必须是非空字符串。'],
    ['a query of 501', call('document_search', { query: 'q'.repeat(501) }), 'query 必须是非空字符串。'],
    ['21 block ids', call('document_read_blocks', { blockIds: Array.from({ length: 21 }, (_, i) => `P${i}`) }), 'blockIds 必须是 1–20 个 ID 的数组。'],
    ['no block ids', call('document_read_blocks', { blockIds: [] }), 'blockIds 必须是 1–20 个 ID 的数组。'],
    ['ids equal after trimming', call('document_read_blocks', { blockIds: ['P1', ' P1 '] }), 'blockIds 不能包含重复 ID。'],
    ['an id that is not text', call('document_read_blocks', { blockIds: [7] }), 'blockIds 必须是非空字符串。'],
    ['an id of 513', call('document_read_blocks', { blockIds: ['x'.repeat(513)] }), 'blockIds 必须是非空字符串。'],
    ['an unknown block', call('document_read_blocks', { blockIds: ['P1', 'nope'] }), '文档中不存在块 ID：nope。'],
    ['a section of a paragraph', call('document_read_section', { headingId: ' P1 ' }), '文档中不存在标题 ID：P1。'],
    ['no heading id', call('document_read_section', {}), 'headingId 必须是非空字符串。'],
  ])('%s fails locally', (_name, bad, message) => {
    const good = call('document_read_blocks', { blockIds: ['P1'] });
    const round = executeReadTools({ calls: [bad, good], index, remainingTokens: 10_000 });
    const [failure, success] = results(round);
    expect(failure).toEqual({
      ok: false,
      retryable: true,
      tool: bad.name,
      error: { code: 'document_read_validation_error', message },
      instruction: '根据当前工具 Schema 修正参数后重试；不要向用户展示内部字段。',
    });
    expect(Object.keys(failure)).toEqual(['ok', 'retryable', 'tool', 'error', 'instruction']);
    expect(success.ok).toBe(true);
    expect(round.failures).toBe(1);
    expect(round.discoveredBlockIds).toEqual(['P1']);
  });

  test('trimmed ids are read; discovered ids keep their first-seen order', () => {
    const round = executeReadTools({
      calls: [call('document_read_blocks', { blockIds: [' P2 ', 'P1'] }), call('document_read_section', { headingId: 'H2' })],
      index,
      remainingTokens: 10_000,
    });
    expect(results(round)[0].blockIds).toEqual(['P1', 'P2']);
    expect(round.discoveredBlockIds).toEqual(['P1', 'P2', 'H2']);
  });

  describe('each message within its character limit', () => {
    test('JSON escaping does not push a result past the limit', () => {
      // 30,000 quotes fit the token allowance and the content limit, but escape to 60,000
      const quoted = new DocumentContextIndex({ revision: '0', blocks: [p('Q', '"'.repeat(30_000)), p('R', '\u0001'.repeat(9_000))] });
      for (const id of ['Q', 'R']) {
        const round = executeReadTools({ calls: [call('document_read_blocks', { blockIds: [id] })], index: quoted, remainingTokens: 24_000 });
        const content = (round.messages[1] as { content: string }).content;
        expect(content.length).toBeLessThanOrEqual(READ_TOOL_MESSAGE_CHARACTER_LIMIT);
        const result = JSON.parse(content);
        expect(result.partial).toBe(true);
        expect(result.instruction).toBe('结果受本轮读取预算限制。可以缩小范围后再次读取，或依据现有证据回答。');
        expect(result.blockIds).toEqual([id]);
      }
    });

    test('a result of emoji is cut on a character boundary', () => {
      const emoji = new DocumentContextIndex({ revision: '0', blocks: [p('E', '😀'.repeat(40_000))] });
      const round = executeReadTools({ calls: [call('document_read_blocks', { blockIds: ['E'] })], index: emoji, remainingTokens: 1_000_000 });
      const content = (round.messages[1] as { content: string }).content;
      expect(content.length).toBeLessThanOrEqual(READ_TOOL_MESSAGE_CHARACTER_LIMIT);
      expect(hasLoneSurrogate(JSON.parse(content).content)).toBe(false);
      expect(content).not.toMatch(/\\ud[89ab]/i);
    });

    test('a huge outline keeps only the ids that fit', () => {
      const headings = new DocumentContextIndex({ revision: '0', blocks: Array.from({ length: 3_000 }, (_, i) => h(`heading-id-${String(i).padStart(6, '0')}`, `Heading ${i}`, 1)) });
      const round = executeReadTools({ calls: [call('document_get_outline', {})], index: headings, remainingTokens: 24_000 });
      const content = (round.messages[1] as { content: string }).content;
      expect(content.length).toBeLessThanOrEqual(READ_TOOL_MESSAGE_CHARACTER_LIMIT);
      const result = JSON.parse(content);
      expect(result.partial).toBe(true);
      // the content is kept, and the ids that go with it
      expect(result.content.length).toBeGreaterThan(10_000);
      expect(result.content.startsWith('- [heading-id-000000] Heading 0\n')).toBe(true);
      expect(result.blockIds[0]).toBe('heading-id-000000');
    });
  });
});

test('a mixed round runs nothing and answers every call', () => {
  const calls = [call('document_search', { query: 'x' }), call('document_rewrite_text', { summary: 's' })];
  const messages = rejectMixedReadWriteRound(calls);
  expect(messages).toHaveLength(3);
  expect(messages[0]).toMatchObject({ role: 'assistant', content: null });
  for (const [i, message] of messages.slice(1).entries()) {
    expect(message).toEqual({
      role: 'tool',
      toolCallId: calls[i].id,
      content: JSON.stringify({ ok: false, retryable: true, error: { code: 'mixed_read_write_tools', message: '同一轮不能同时读取和修改文档。请先只调用读取工具；收到结果后再在下一轮只调用修改工具。' } }),
    });
  }
});

describe('the echo of a round', () => {
  test.each([
    ['document_search', 'document_search'],
    [' document_search ', 'document_search'],
    ['functions.document_rewrite_text', 'invalid_tool_functions_document_rewrite_text'],
    ['document.search', 'invalid_tool_document_search'],
    ['改写', 'invalid_tool___'],
    ['', 'unnamed_tool'],
    ['a'.repeat(70), `invalid_tool_${'a'.repeat(51)}`],
  ])('a call named %j is echoed as %j', (name, echoed) => {
    const echo = echoToolCalls([{ id: 'c1', name, arguments: {}, rawArguments: '{}' }], () => '{}');
    expect(echo).toMatchObject({ role: 'assistant', toolCalls: [{ id: 'c1', function: { name: echoed } }] });
  });
});
