import { afterEach, describe, expect, test } from 'vitest';
import { AgentKernel, MAX_AGENT_ROUNDS, emptyRoundNote, type AgentPhase, type ToolOutcome } from './agentKernel';
import type { AiStreamChatRequest } from './aiApi';
import type { AgentToolCall, AiChatMessage } from './chatTypes';
import { DocumentContextIndex } from './documentContextIndex';
import { MAX_CONSECUTIVE_TOOL_FAILURES, TERMINAL_TOOL_FAILURE_MESSAGE } from './assistantConstants';
import { createId } from './ids';
import { executeReadTools, selectRequestTools } from './readTools';
import { AiStreamTransport, REQUEST_OVER_HOST_LIMITS_MESSAGE } from './streamTransport';
import { installHostDouble, type HostDouble } from './testing/hostDouble';

let host: HostDouble;

afterEach(() => host?.uninstall());

const index = new DocumentContextIndex({
  revision: '7',
  blocks: [
    { nodeId: 'p1', type: 'heading', text: '第一条 交付', headingLevel: 1 },
    { nodeId: 'p2', type: 'paragraph', text: '乙方应在签约后 30 日内完成交付，交付期限不得延长。' },
    { nodeId: 'p3', type: 'paragraph', text: '逾期交付的，每日按合同总价的千分之一支付违约金。' },
  ],
});

const initialMessages: AiChatMessage[] = [
  { role: 'system', content: '你是 Vrel Office 内的文档助手。' },
  { role: 'user', content: '交付期限是多久？' },
];

interface Harness {
  kernel: AgentKernel;
  requests: { request: AiStreamChatRequest; toolsEnabled: boolean }[];
  toolSteps: { calls: AgentToolCall[]; assistantText: string; consecutiveToolFailures: number }[];
  phases: AgentPhase[];
}

function harness(options: { messages?: AiChatMessage[]; executeTools?: (calls: AgentToolCall[]) => ToolOutcome | Promise<ToolOutcome> } = {}): Harness {
  const requests: Harness['requests'] = [];
  const toolSteps: Harness['toolSteps'] = [];
  const phases: AgentPhase[] = [];
  const kernel = new AgentKernel({
    initialMessages: options.messages ?? initialMessages,
    transport: new AiStreamTransport(),
    maxConsecutiveToolFailures: MAX_CONSECUTIVE_TOOL_FAILURES,
    terminalFailureMessage: TERMINAL_TOOL_FAILURE_MESSAGE,
    createRequest: ({ messages, toolsEnabled }) => {
      const { tools, toolChoice } = selectRequestTools(null, toolsEnabled);
      const request: AiStreamChatRequest = { runId: createId('run'), conversationId: 'conversation_1', messageId: 'message_1', model: 'model-a', messages, maxTokens: 4_096, tools, toolChoice };
      requests.push({ request, toolsEnabled });
      return request;
    },
    executeTools: (input) => {
      toolSteps.push(input);
      if (options.executeTools) return options.executeTools(input.calls);
      const round = executeReadTools({ calls: input.calls, index, remainingTokens: 6_000 });
      return { kind: 'continue', messages: round.messages, failed: round.failures > 0 };
    },
  });
  kernel.subscribe((snapshot) => {
    if (phases[phases.length - 1] !== snapshot.phase) phases.push(snapshot.phase);
  });
  return { kernel, requests, toolSteps, phases };
}

describe('kernel over recorded replies', () => {
  test('a read round, then the answer; the second request carries the echo and the results', async () => {
    host = installHostDouble();
    host.queue('read-search', 'answer-text');
    const h = harness();
    const snapshot = await h.kernel.start();
    expect(snapshot.phase).toBe('completed');
    expect(snapshot.answer).toBe('合同约定的交付期限是签约后 30 日内。');
    expect(h.phases).toEqual(['idle', 'streaming', 'executing_tools', 'streaming', 'completed']);
    expect(h.toolSteps).toHaveLength(1);
    expect(h.toolSteps[0].assistantText).toBe('我先在文档中查找相关内容。');
    expect(h.toolSteps[0].calls).toEqual([{ id: 'call_search_1', name: 'document_search', arguments: { query: '交付期限' }, rawArguments: '{"query":"交付期限"}' }]);
    expect(host.accepted).toHaveLength(2);
    expect(host.refused).toEqual([]);
    const second = host.accepted[1];
    expect(second.runId).not.toBe(host.accepted[0].runId);
    expect(second.messages.slice(0, 2)).toEqual(initialMessages);
    expect(second.messages[2]).toEqual({ role: 'assistant', content: null, toolCalls: [{ id: 'call_search_1', type: 'function', function: { name: 'document_search', arguments: '{"query":"交付期限"}' } }] });
    const result = second.messages[3] as { role: string; toolCallId: string; content: string };
    expect(result.role).toBe('tool');
    expect(result.toolCallId).toBe('call_search_1');
    expect(JSON.parse(result.content).ok).toBe(true);
    expect(result.content).toContain('p2');
  });

  test('cancel after the first delta: cancelled at once, one ai_cancel_run with that run id, later events change nothing', async () => {
    host = installHostDouble('step');
    host.queue('answer-text');
    const h = harness();
    const started = h.kernel.start();
    await host.settle();
    await host.step();
    await host.step();
    expect(h.kernel.getSnapshot().draft).toBe('合同约定的交付期限是');
    const runId = host.accepted[0].runId;
    const cancelling = h.kernel.cancel();
    expect(h.kernel.getSnapshot().phase).toBe('cancelled');
    const after = await cancelling;
    expect(host.cancels).toEqual([runId]);
    await host.settle();
    expect(await started).toEqual(after);
    while (await host.step()) {
      // nothing left to deliver once the host has cancelled the run
    }
    expect(h.kernel.getSnapshot()).toEqual(after);
    expect(after.currentRunId).toBeNull();
    expect(h.phases).toEqual(['idle', 'streaming', 'cancelled']);
  });

  test('cancel during a pending tool step: its late outcome changes nothing', async () => {
    host = installHostDouble();
    host.queue('read-search', 'answer-text');
    let finish: (outcome: ToolOutcome) => void = () => {};
    const h = harness({ executeTools: () => new Promise<ToolOutcome>((resolveOutcome) => (finish = resolveOutcome)) });
    const started = h.kernel.start();
    await host.settle();
    expect(h.kernel.getSnapshot().phase).toBe('executing_tools');
    const cancelled = await h.kernel.cancel();
    expect(cancelled.phase).toBe('cancelled');
    // no run was streaming, so the host is not asked
    expect(host.cancels).toEqual([]);
    finish({ kind: 'continue', messages: [{ role: 'system', content: 'late' }], failed: false });
    await host.settle();
    expect(await started).toEqual(cancelled);
    expect(h.kernel.getSnapshot()).toEqual(cancelled);
    expect(host.accepted).toHaveLength(1);
  });

  test(`a model that always searches: ${MAX_AGENT_ROUNDS} rounds with tools, then one without, then the terminal text`, async () => {
    host = installHostDouble();
    host.queue('read-search');
    host.repeatLast = true;
    const h = harness();
    const snapshot = await h.kernel.start();
    expect(h.requests.map((entry) => entry.toolsEnabled)).toEqual([...Array(MAX_AGENT_ROUNDS).fill(true), false]);
    expect(h.requests[MAX_AGENT_ROUNDS].request.tools).toEqual([]);
    expect(h.requests[MAX_AGENT_ROUNDS].request.toolChoice).toBe('none');
    expect(snapshot.phase).toBe('completed');
    expect(snapshot.answer).toBe(TERMINAL_TOOL_FAILURE_MESSAGE);
    expect(snapshot.consecutiveToolFailures).toBe(0);
    expect(host.accepted).toHaveLength(MAX_AGENT_ROUNDS + 1);
    expect(host.refused).toEqual([]);
  });

  test.each([
    ['truncated-arguments', '{"query": "交付', '{"query": "交付'],
    ['blank-arguments', '', '{}'],
  ])('%s reach the tool step as received and get the invalid-JSON result; five such rounds end the request', async (reply, args, raw) => {
    host = installHostDouble();
    host.queue(reply);
    host.repeatLast = true;
    const h = harness();
    const snapshot = await h.kernel.start();
    expect(h.toolSteps).toHaveLength(MAX_CONSECUTIVE_TOOL_FAILURES);
    expect(h.toolSteps.map((step) => step.consecutiveToolFailures)).toEqual([0, 1, 2, 3, 4]);
    expect(h.toolSteps[0].calls[0].arguments).toBe(args);
    expect(h.toolSteps[0].calls[0].rawArguments).toBe(raw);
    const echo = host.accepted[1].messages[2] as { toolCalls: { function: { arguments: string } }[] };
    expect(echo.toolCalls[0].function.arguments).toBe(raw);
    const result = JSON.parse((host.accepted[1].messages[3] as { content: string }).content);
    expect(result.error.message).toBe('工具参数不是有效 JSON。');
    expect(h.requests.map((entry) => entry.toolsEnabled)).toEqual([true, true, true, true, true, false]);
    expect(snapshot.answer).toBe(TERMINAL_TOOL_FAILURE_MESSAGE);
    expect(host.refused).toEqual([]);
  });

  test('five empty rounds: only the system notes are recorded, then a round without tools ends the request', async () => {
    host = installHostDouble();
    host.queue('empty-round');
    host.repeatLast = true;
    const h = harness();
    const snapshot = await h.kernel.start();
    expect(h.requests.map((entry) => entry.toolsEnabled)).toEqual([true, true, true, true, true, false]);
    expect(snapshot.messages.slice(2)).toEqual([1, 2, 3, 4, 5].map(emptyRoundNote));
    expect(snapshot.messages.some((message) => message.role === 'assistant')).toBe(false);
    expect(snapshot.messages[2].content).toBe(
      '{"source":"vrel_office_agent_kernel","ok":false,"retryable":true,"consecutiveFailures":1,"error":{"code":"empty_model_round","message":"模型既没有返回自然语言答复，也没有调用任何工具。"},"instruction":"继续处理同一个用户请求：需要文档能力时调用一个当前提供的工具；否则直接给出完整自然语言答复。"}',
    );
    expect(snapshot.answer).toBe(TERMINAL_TOOL_FAILURE_MESSAGE);
    expect(host.accepted).toHaveLength(6);
    expect(host.refused).toEqual([]);
  });

  test('a 90,000-character question gives the over-limit text and no ai_stream_chat call', async () => {
    host = installHostDouble();
    host.queue('answer-text');
    const h = harness({ messages: [initialMessages[0], { role: 'user', content: '问'.repeat(90_000) }] });
    const snapshot = await h.kernel.start();
    expect(snapshot.phase).toBe('failed');
    expect(snapshot.error?.message).toBe(REQUEST_OVER_HOST_LIMITS_MESSAGE);
    expect(host.accepted).toEqual([]);
    expect(host.refused).toEqual([]);
  });

  test.each([
    ['error-after-text', '模型当前繁忙，请稍后重试。'],
    ['dropped-stream', '读取 AI 流式响应失败，请重试。'],
  ])('%s fails the request with the host error message', async (reply, message) => {
    host = installHostDouble();
    host.queue(reply);
    const h = harness();
    const snapshot = await h.kernel.start();
    expect(snapshot.phase).toBe('failed');
    expect(snapshot.error?.message).toBe(message);
    expect(snapshot.currentRunId).toBeNull();
  });
});

describe('kernel rules', () => {
  function scripted(rounds: (ToolOutcome | 'text' | 'empty')[]) {
    host = installHostDouble();
    for (const round of rounds) host.queue(round === 'text' ? 'answer-text' : round === 'empty' ? 'empty-round' : 'read-search');
    const outcomes = rounds.filter((round): round is ToolOutcome => typeof round !== 'string');
    return harness({ executeTools: () => outcomes.shift() as ToolOutcome });
  }

  const echo = (): AiChatMessage[] => [
    { role: 'assistant', content: null, toolCalls: [{ id: 'call_search_1', type: 'function', function: { name: 'document_search', arguments: '{}' } }] },
    { role: 'tool', toolCallId: 'call_search_1', content: '{"ok":false}' },
  ];

  test('a successful continue after four failures resets the count; failed outcomes and empty rounds both count', async () => {
    const failed: ToolOutcome = { kind: 'continue', messages: echo(), failed: true };
    const h = scripted([failed, 'empty', failed, failed, { kind: 'continue', messages: echo(), failed: false }, failed, 'text']);
    const snapshot = await h.kernel.start();
    expect(h.toolSteps.map((step) => step.consecutiveToolFailures)).toEqual([0, 2, 3, 4, 0]);
    expect(snapshot.phase).toBe('completed');
    expect(snapshot.consecutiveToolFailures).toBe(1);
    expect(host.refused).toEqual([]);
  });

  test('approval: wait, resolve, resume with the same generation; the round bound counts across resumes', async () => {
    const h = scripted([{ kind: 'approval', approval: { id: 'proposal_1' } }, 'text']);
    const waiting = await h.kernel.start();
    expect(waiting.phase).toBe('awaiting_approval');
    expect(waiting.approval).toEqual({ id: 'proposal_1' });
    expect(() => h.kernel.resumeAfterApproval({ kind: 'complete', answer: 'x' })).toThrow('Agent 只能在本地应用阶段恢复。');
    expect(h.kernel.beginApprovalResolution()).toEqual({ id: 'proposal_1' });
    expect(h.kernel.getSnapshot().phase).toBe('applying');
    expect(() => h.kernel.beginApprovalResolution()).toThrow('当前没有等待确认的 Agent 操作。');
    const done = await h.kernel.resumeAfterApproval({ kind: 'continue', messages: echo(), failed: false });
    expect(done.phase).toBe('completed');
    expect(done.approval).toBeNull();
    expect(host.accepted).toHaveLength(2);
    expect(host.accepted[1].messages.slice(2)).toEqual(echo());
  });

  test('discarding with an empty text completes with the terminal text; other calls refuse by phase', async () => {
    const h = scripted([{ kind: 'approval', approval: 1 }]);
    expect(() => h.kernel.discardApproval('x')).toThrow('当前没有可放弃的 Agent 修改预览。');
    await h.kernel.start();
    expect(() => h.kernel.start()).toThrow('Agent 不能从 awaiting_approval 状态启动。');
    expect(h.kernel.discardApproval('  ').answer).toBe(TERMINAL_TOOL_FAILURE_MESSAGE);
    const before = h.kernel.getSnapshot();
    expect(await h.kernel.cancel()).toEqual(before);
    expect(host.cancels).toEqual([]);
  });

  test('a second start names the phase the kernel is in', async () => {
    host = installHostDouble('step');
    host.queue('answer-text');
    const h = harness();
    void h.kernel.start();
    expect(() => h.kernel.start()).toThrow('Agent 不能从 streaming 状态启动。');
    await h.kernel.cancel();
  });

  test('a failure limit below one is refused', () => {
    host = installHostDouble();
    expect(() => new AgentKernel({ initialMessages, transport: new AiStreamTransport(), maxConsecutiveToolFailures: 0, terminalFailureMessage: '', createRequest: () => ({}) as never, executeTools: () => ({ kind: 'complete', answer: '' }) })).toThrow('Agent 工具失败上限必须至少为 1。');
  });

  test('a tool step that throws fails the request; a thrown text becomes its message, anything else the default', async () => {
    for (const [thrown, message] of [['坏了', '坏了'], [42, 'Agent 运行失败。']] as const) {
      host = installHostDouble();
      host.queue('read-search');
      const h = harness({
        executeTools: () => {
          throw thrown;
        },
      });
      const snapshot = await h.kernel.start();
      expect(snapshot.phase).toBe('failed');
      expect(snapshot.error).toBeInstanceOf(Error);
      expect(snapshot.error?.message).toBe(message);
      host.uninstall();
    }
  });

  test('every delta is emitted as the draft', async () => {
    host = installHostDouble();
    host.queue('answer-text');
    const h = harness();
    const drafts: string[] = [];
    h.kernel.subscribe((snapshot) => {
      if (drafts[drafts.length - 1] !== snapshot.draft) drafts.push(snapshot.draft);
    });
    await h.kernel.start();
    expect(drafts).toEqual(['', '合同约定的交付期限是', '合同约定的交付期限是签约后 30 日内。', '']);
  });
});
