import { afterEach, describe, expect, test } from 'vitest';
import {
  ActionLedger,
  ConversationMemory,
  KNOWLEDGE_BASES_STORAGE_KEY,
  SELECTED_MODEL_STORAGE_KEY,
  applicationFailureRefreshReason,
  buildDocumentRefreshMessage,
  buildMemoryMessage,
  chooseModel,
  collectCompletedPairs,
  localSummaryFallback,
  readSelectedKnowledgeBases,
  readSelectedModel,
  renderActionLedger,
  runMemorySummarizer,
  selectRecentHistory,
  PLANNING_REFRESH_REASON,
  type ActionLedgerEntry,
  type MemoryChatMessage,
  type SummarizerInput,
} from './conversationMemory';
import { AgentRunCancelled, AiStreamTransport } from './streamTransport';
import { estimateTokens, truncateToTokens } from './tokenBudget';
import { expectGolden } from './testing/golden';
import { installHostDouble, type HostDouble } from './testing/hostDouble';

let host: HostDouble | undefined;
afterEach(() => {
  host?.uninstall();
  host = undefined;
  window.localStorage.clear();
});

function chat(pairCount: number, from = 1): MemoryChatMessage[] {
  const messages: MemoryChatMessage[] = [];
  for (let i = from; i < from + pairCount; i += 1) {
    messages.push({ id: `u${i}`, role: 'user', text: `第 ${i} 个问题`, state: 'complete' });
    messages.push({ id: `a${i}`, role: 'assistant', text: `第 ${i} 个回答`, state: 'complete' });
  }
  return messages;
}

const options = { recentTokens: 2_000, summaryTokens: 400, actionLedgerTokens: 300 };

describe('completed pairs', () => {
  test.each([
    ['question then answer', [['user', 'complete', 'q'], ['assistant', 'complete', 'a']], ['u0:a1']],
    ['cancelled answer', [['user', 'complete', 'q'], ['assistant', 'cancelled', 'a']], []],
    ['failed answer, then a later answer', [['user', 'complete', 'q'], ['assistant', 'failed', 'a'], ['assistant', 'complete', 'b']], []],
    ['blank answer', [['user', 'complete', 'q'], ['assistant', 'complete', '  ']], []],
    ['question without answer, then a question with one', [['user', 'complete', 'q'], ['user', 'complete', 'r'], ['assistant', 'complete', 'a']], ['u1:a2']],
    ['an incomplete question clears the candidate', [['user', 'complete', 'q'], ['user', 'streaming', 'r'], ['assistant', 'complete', 'a']], []],
    ['answer without question (undo notice)', [['assistant', 'complete', '已撤销'], ['user', 'complete', 'q'], ['assistant', 'complete', 'a']], ['u1:a2']],
  ] as const)('%s', (_name, rows, keys) => {
    const messages = rows.map(([role, state, text], i) => ({ id: `${role === 'user' ? 'u' : 'a'}${i}`, role, state, text }));
    expect(collectCompletedPairs(messages).map((pair) => pair.key)).toEqual(keys);
  });
});

describe('memory over a recorded summary', () => {
  function summariser(transport: AiStreamTransport) {
    const inputs: SummarizerInput[] = [];
    return {
      inputs,
      run: (input: SummarizerInput) => {
        inputs.push(input);
        return runMemorySummarizer(transport, { conversationId: 'conversation_1', model: 'model-a' }, input);
      },
    };
  }

  test('four pairs: no run; five: one run for the first pair; six: only the newly aged pair under the previous summary', async () => {
    host = installHostDouble();
    host.queue('memory-summary', 'memory-summary');
    const memory = new ConversationMemory();
    const s = summariser(new AiStreamTransport());
    const four = await memory.prepare(chat(4), options, s.run);
    expect(four).toMatchObject({ summary: '', compactedPairCount: 0 });
    expect(four.recentHistory).toHaveLength(8);
    expect(host.accepted).toHaveLength(0);

    const five = await memory.prepare(chat(5), options, s.run);
    expect(host.accepted).toHaveLength(1);
    expect(five.summary).toBe('- 用户要求核对合同的交付期限与违约条款。\n- 已确认交付期限为签约后 30 日内。');
    expect(five.compactedPairCount).toBe(1);
    expect(five.recentHistory[0]).toEqual({ role: 'user', content: '第 2 个问题' });
    const first = host.accepted[0];
    expect(first).toMatchObject({ conversationId: 'conversation_1', model: 'model-a', temperature: 0, maxTokens: 400, tools: [], toolChoice: 'none' });
    expect(first.runId).toMatch(/^run_[0-9a-f-]{36}$/);
    expect(first.messageId).toMatch(/^memory_[0-9a-f-]{36}$/);
    expect(first.messages[1]).toEqual({ role: 'user', content: '<new_completed_turns>\n用户：第 1 个问题\n助手：第 1 个回答\n</new_completed_turns>' });
    expectGolden('summarizer-first-request.json', `${JSON.stringify(first.messages, null, 2)}\n`);

    await memory.prepare(chat(5), options, s.run);
    expect(host.accepted).toHaveLength(1);

    await memory.prepare(chat(6), options, s.run);
    expect(host.accepted).toHaveLength(2);
    expect(host.accepted[1].messages[1].content).toBe(
      `<previous_summary>\n${five.summary}\n</previous_summary>\n\n<new_completed_turns>\n用户：第 2 个问题\n助手：第 2 个回答\n</new_completed_turns>`,
    );
    expect(host.refused).toEqual([]);
  });

  test('an error reply folds the batch by the local fallback', async () => {
    host = installHostDouble();
    host.queue('error-after-text');
    const memory = new ConversationMemory();
    const prepared = await memory.prepare(chat(5), options, summariser(new AiStreamTransport()).run);
    expect(prepared.summary).toBe('较早回合 1：用户要求“第 1 个问题”。助手答复要点：“第 1 个回答”。');
    expect(memory.coveredPairKeys).toEqual(new Set(['u1:a1']));
  });

  test('a stop leaves summary and keys as before the batch, and the next prepare repeats it', async () => {
    host = installHostDouble('step');
    host.queue('memory-summary', 'held-open', 'memory-summary');
    const transport = new AiStreamTransport();
    const memory = new ConversationMemory();
    let current: string | null = null;
    const run = (input: SummarizerInput) => runMemorySummarizer(transport, { conversationId: 'c', model: 'm', onRun: (id) => (current = id ?? current) }, input);
    const playAll = async () => {
      await host!.settle();
      while (await host!.step()) {
        // the whole recorded reply
      }
    };
    const first = memory.prepare(chat(5), options, run);
    await playAll();
    const summary = (await first).summary;
    expect(summary).toContain('交付期限');

    const stopped = memory.prepare(chat(6), options, run);
    await host.settle();
    await host.step();
    void transport.cancel(current as unknown as string);
    await expect(stopped).rejects.toThrow(new AgentRunCancelled().message);
    expect(host.cancels).toEqual([host.accepted[1].runId]);
    expect(memory.summary).toBe(summary);
    expect(memory.coveredPairKeys).toEqual(new Set(['u1:a1']));

    const again = memory.prepare(chat(6), options, run);
    await playAll();
    expect((await again).compactedPairCount).toBe(2);
    expect(host.accepted[2].messages).toEqual(host.accepted[1].messages);
    expect(memory.coveredPairKeys).toEqual(new Set(['u1:a1', 'u2:a2']));
  });

  test('a summariser error on the second of three batches: that one by the fallback numbered from 1, the third from the fallback summary', async () => {
    const long = (n: number) => `问题${n}：${'甲'.repeat(1_000)}`;
    const messages: MemoryChatMessage[] = [];
    for (let i = 1; i <= 10; i += 1) {
      messages.push({ id: `u${i}`, role: 'user', text: long(i), state: 'complete' });
      messages.push({ id: `a${i}`, role: 'assistant', text: '回答'.repeat(1_000), state: 'complete' });
    }
    const inputs: SummarizerInput[] = [];
    const memory = new ConversationMemory();
    const prepared = await memory.prepare(messages, { ...options, summaryTokens: 2_500 }, async (input) => {
      inputs.push(input);
      if (inputs.length === 2) throw new Error('AI 流式请求失败。');
      return `摘要${inputs.length}`;
    });
    expect(inputs).toHaveLength(3);
    expect(inputs.map((input) => input.previousSummary.split('\n')[0])).toEqual(['', '摘要1', '摘要1']);
    expect(inputs[2].previousSummary).toMatch(/^摘要1\n较早回合 1：用户要求“问题3：/);
    expect(inputs[2].previousSummary).toContain('\n较早回合 2：用户要求“问题4：');
    expect(prepared.summary).toBe('摘要3');
    expect(prepared.compactedPairCount).toBe(6);
  });

  test('a chat that no longer holds a summarised pair resets and summarises all older pairs again', async () => {
    const memory = new ConversationMemory();
    const seen: string[] = [];
    const run = async (input: SummarizerInput) => {
      seen.push(input.transcript);
      return '摘要';
    };
    await memory.prepare(chat(5), options, run);
    await memory.prepare(chat(6, 11), options, run);
    expect(seen).toHaveLength(2);
    expect(seen[1]).toBe('用户：第 11 个问题\n助手：第 11 个回答\n\n用户：第 12 个问题\n助手：第 12 个回答');
    expect(memory.coveredPairKeys).toEqual(new Set(['u11:a11', 'u12:a12']));
  });

  test('a blank summary takes the local fallback', async () => {
    const memory = new ConversationMemory();
    const prepared = await memory.prepare(chat(5), options, async () => '  \n ');
    expect(prepared.summary).toBe(localSummaryFallback('', collectCompletedPairs(chat(1)), 400));
  });
});

describe('ledger', () => {
  test('the sequence keeps counting past the cap of 100 entries', () => {
    const ledger = new ActionLedger();
    for (let i = 1; i <= 105; i += 1) ledger.record({ actionId: `a${i}`, turnId: 't', status: 'applied', summary: `改动 ${i}` });
    const entries = ledger.snapshot();
    expect(entries).toHaveLength(100);
    expect(entries[0].sequence).toBe(6);
    expect(entries[99].sequence).toBe(105);
    expect(ledger.record({ actionId: 'b', turnId: 't', status: 'undone', summary: '  ', detail: '  ' })).toMatchObject({ sequence: 106, summary: '未提供摘要', detail: null });
    ledger.reset();
    expect(ledger.record({ actionId: 'c', turnId: 't', status: 'proposed', summary: 'x' }).sequence).toBe(1);
  });

  const entry = (sequence: number, status: ActionLedgerEntry['status'], summary: string, detail: string | null = null): ActionLedgerEntry => ({ sequence, actionId: `a${sequence}`, turnId: 't', status, summary, detail });

  test.each([
    ['only proposed entries render empty', [entry(1, 'proposed', '改标题')], ''],
    [
      'every status with its label and detail',
      [entry(1, 'applied', '改标题', '已验证'), entry(2, 'proposed', '改正文'), entry(3, 'discarded', '删段落', '用户放弃预览'), entry(4, 'failed', '改表格', '目标不存在；已自动撤销'), entry(5, 'undone', '改标题')],
      '- 已应用并验证：改标题（已验证）\n- 已放弃：删段落（用户放弃预览）\n- 应用失败：改表格（目标不存在；已自动撤销）\n- 已撤销：改标题',
    ],
  ])('%s', (_name, entries, text) => {
    expect(renderActionLedger(entries, 900)).toBe(text);
  });

  test('the last 20 non-proposed entries, cut at 160 tokens keeping the newest whole lines after the marker', () => {
    const entries = Array.from({ length: 30 }, (_, i) => entry(i + 1, 'applied', `将第 ${i + 1} 段的措辞改为更正式的表达`, '已验证'));
    const full = renderActionLedger(entries, 100_000);
    expect(full.split('\n')).toHaveLength(20);
    expect(full.startsWith('- 已应用并验证：将第 11 段')).toBe(true);
    const cut = renderActionLedger(entries, 160);
    const [marker, ...lines] = cut.split('\n');
    expect(marker).toBe('…（更早的操作记录已折叠）');
    // the oldest records are the ones folded; the newest is always there
    expect(lines.at(-1)).toBe('- 已应用并验证：将第 30 段的措辞改为更正式的表达（已验证）');
    expect(cut).not.toContain('第 11 段');
    expect(lines.every((line) => /^- 已应用并验证：将第 \d+ 段的措辞改为更正式的表达（已验证）$/.test(line))).toBe(true);
    expect(lines.length).toBeLessThan(20);
    expect(estimateTokens(cut)).toBeLessThanOrEqual(160);
  });

  test('a newest line longer than the allowance is cut from its end, after the marker', () => {
    const cut = renderActionLedger([entry(1, 'applied', '旧的'), entry(2, 'failed', '很长的修改'.repeat(400), '失败')], 40);
    expect(cut.startsWith('…（更早的操作记录已折叠）\n- 应用失败：很长的修改')).toBe(true);
    expect(cut).not.toContain('旧的');
    expect(estimateTokens(cut)).toBeLessThanOrEqual(40);
  });
});

describe('recent history', () => {
  const pair = (user: string, answer: string, n = 1) => collectCompletedPairs([{ id: `u${n}`, role: 'user', text: user, state: 'complete' }, { id: `a${n}`, role: 'assistant', text: answer, state: 'complete' }])[0];

  test('the newest pair alone over 290 tokens is sent alone, question and answer cut to 145 each', () => {
    const big = pair('问'.repeat(400), '答'.repeat(400), 2);
    const history = selectRecentHistory([pair('旧问题', '旧回答'), big], 290);
    expect(history).toEqual([
      { role: 'user', content: truncateToTokens('问'.repeat(400), 145).text },
      { role: 'assistant', content: truncateToTokens('答'.repeat(400), 145).text },
    ]);
  });

  test('small budgets still give each side 120 tokens', () => {
    const history = selectRecentHistory([pair('问'.repeat(400), '答'.repeat(400))], 100);
    expect(estimateTokens(history[0].content as string)).toBe(120);
    expect(estimateTokens(history[1].content as string)).toBe(120);
  });

  test('pairs are taken from the newest back until the next would go over; sent oldest first', () => {
    const pairs = [pair('一'.repeat(100), '一', 1), pair('二'.repeat(100), '二', 2), pair('三'.repeat(100), '三', 3)];
    expect(selectRecentHistory(pairs, 205).map((message) => message.content)).toEqual(['二'.repeat(100), '二', '三'.repeat(100), '三']);
  });
});

describe('memory and refresh messages', () => {
  test('golden texts', () => {
    const both = buildMemoryMessage({ summary: '- 用户要求核对交付期限。', actionLedger: '- 已应用并验证：改标题（已验证）' });
    expectGolden('memory-message.txt', `${both?.content}\n`);
    expect(buildMemoryMessage({ summary: '', actionLedger: '' })).toBeNull();
    expect(String(buildMemoryMessage({ summary: '', actionLedger: '- 已撤销：改标题' })?.content).startsWith('<document_action_ledger>\n')).toBe(true);
    const notes = [
      buildDocumentRefreshMessage(PLANNING_REFRESH_REASON, '42'),
      buildDocumentRefreshMessage(applicationFailureRefreshReason('apply', true), '43'),
      buildDocumentRefreshMessage(applicationFailureRefreshReason('verify', false), '44'),
    ];
    expect(notes.every((note) => note.role === 'system')).toBe(true);
    expectGolden('refresh-notes.txt', `${notes.map((note) => note.content).join('\n\n')}\n`);
  });
});

describe('web storage and model choice', () => {
  test.each([
    [null, []],
    ['not json', []],
    ['{"a":1}', []],
    ['["kb1", 2, "kb2", null]', ['kb1', 'kb2']],
  ])('knowledge bases stored as %s', (stored, ids) => {
    if (stored !== null) window.localStorage.setItem(KNOWLEDGE_BASES_STORAGE_KEY, stored);
    expect(readSelectedKnowledgeBases()).toEqual(ids);
  });

  test('a stored model id is read trimmed', () => {
    window.localStorage.setItem(SELECTED_MODEL_STORAGE_KEY, '  model-a \n');
    expect(readSelectedModel()).toBe('model-a');
  });

  const model = (id: string, extra: Record<string, unknown> = {}) => ({ id, enabled: true, maintenance: false, recommended: false, capabilities: ['chat', 'streaming', 'tool_call'], ...extra });
  test.each([
    ['preferred when usable', [model('a'), model('b')], 'b', 'b', 'b'],
    ['default when preferred is in maintenance', [model('a'), model('b', { maintenance: true })], 'a', 'b', 'a'],
    ['first recommended when default lacks tool calls', [model('a', { capabilities: ['chat', 'streaming'] }), model('b'), model('c', { recommended: true })], 'a', 'x', 'c'],
    ['first usable', [model('a', { enabled: false }), model('b')], null, '', 'b'],
    ['none usable', [model('a', { enabled: false })], 'a', 'a', ''],
  ])('%s', (_name, models, defaultChat, preferred, chosen) => {
    expect(chooseModel(models, defaultChat, preferred)).toBe(chosen);
  });
});
