import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterEach, describe, expect, test } from 'vitest';
import type { AiStreamChatRequest, AiStreamEvent } from './aiApi';
import type { AiChatMessage } from './chatTypes';
import { AgentRunCancelled, AiStreamTransport, REQUEST_OVER_HOST_LIMITS_MESSAGE, STREAM_REQUEST_FAILED_MESSAGE, exceedsHostLimits, isAgentRunCancelled } from './streamTransport';
import { isHostToolCallId } from './hostLimits';
import { hostMessageRefusal, installHostDouble, recordedEvents, type HostDouble } from './testing/hostDouble';

let host: HostDouble | undefined;
afterEach(() => host?.uninstall());

function request(messages: AiChatMessage[] = [{ role: 'user', content: '你好' }], extra: Partial<AiStreamChatRequest> = {}): AiStreamChatRequest {
  return { runId: 'run_a', conversationId: 'conversation_1', messageId: 'message_1', model: 'model-a', messages, ...extra };
}

/** A transport over a hand-driven stream: the test sends the events. */
function manual() {
  let handler: (event: AiStreamEvent) => void = () => {};
  const cancelled: string[] = [];
  const transport = new AiStreamTransport({
    stream: async (_request, onEvent) => {
      handler = onEvent;
      return { runId: 'run_a' };
    },
    cancelRun: async (runId) => {
      cancelled.push(runId);
      return { runId, cancelled: false };
    },
  });
  return { transport, send: (event: Record<string, unknown>) => handler(event as AiStreamEvent), cancelled };
}

describe('transport', () => {
  test('events of another run, events after done and usage events change nothing', async () => {
    const m = manual();
    const deltas: string[] = [];
    const result = m.transport.run(request(), { onDelta: (text) => deltas.push(text) });
    await Promise.resolve();
    m.send({ type: 'started', runId: 'run_a' });
    m.send({ type: 'delta', runId: 'run_b', text: '别的' });
    m.send({ type: 'usage', runId: 'run_a', usage: { total_tokens: 3 } });
    m.send({ type: 'delta', runId: 'run_a', text: '你' });
    m.send({ type: 'delta', runId: 'run_a', text: '好 ' });
    m.send({ type: 'tool_call', runId: 'run_a', id: 'c1', name: 'document_get_outline', arguments: '', rawArguments: '  ' });
    m.send({ type: 'done', runId: 'run_a', usage: null });
    m.send({ type: 'delta', runId: 'run_a', text: '晚到' });
    m.send({ type: 'error', runId: 'run_a', error: { message: 'x' } });
    expect(await result).toEqual({ answer: '你好 ', toolCalls: [{ id: 'c1', name: 'document_get_outline', arguments: '', rawArguments: '{}' }] });
    expect(deltas).toEqual(['你', '你好 ']);
    expect(m.transport.pending.size).toBe(0);
  });

  test('call ids the host would refuse in an echo become stand-ins; names are kept, bounded', async () => {
    const m = manual();
    const result = m.transport.run(request());
    await Promise.resolve();
    const call = (id: string, name = 'document_search') => m.send({ type: 'tool_call', runId: 'run_a', id, name, arguments: {}, rawArguments: '{}' });
    call('ok_1');
    call('x'.repeat(201));
    call('with space');
    call('ok_1');
    call('vrel_tool_call_4', `functions.${'n'.repeat(400)}`);
    m.send({ type: 'done', runId: 'run_a', usage: null });
    const { toolCalls } = await result;
    expect(toolCalls.map((c) => c.id)).toEqual(['ok_1', 'vrel_tool_call_1', 'vrel_tool_call_2', 'vrel_tool_call_3', 'vrel_tool_call_4']);
    expect(toolCalls[4].name.startsWith('functions.nnn')).toBe(true);
    expect(toolCalls[4].name.length).toBe(256);
  });

  test('isCurrent false settles with AgentRunCancelled at the next event and does not cancel the host run', async () => {
    const m = manual();
    let current = true;
    const result = m.transport.run(request(), { isCurrent: () => current });
    await Promise.resolve();
    m.send({ type: 'started', runId: 'run_a' });
    current = false;
    m.send({ type: 'delta', runId: 'run_a', text: 'x' });
    const error = await result.catch((reason: unknown) => reason);
    expect(isAgentRunCancelled(error)).toBe(true);
    expect((error as Error).message).toBe('Agent 请求已取消。');
    expect(m.cancelled).toEqual([]);
  });

  test('the cancelled name is what counts, not the class', () => {
    const foreign = Object.assign(new Error('Agent 请求已取消。'), { name: 'AgentRunCancelled' });
    expect(isAgentRunCancelled(foreign)).toBe(true);
    expect(isAgentRunCancelled({ name: 'AgentRunCancelled' })).toBe(false);
    expect(new AgentRunCancelled().name).toBe('AgentRunCancelled');
  });

  test('a refusal of the host (a plain error value) becomes the stream failure text; an Error is kept', async () => {
    host = installHostDouble();
    host.queue('answer-text');
    const transport = new AiStreamTransport();
    // a tool result with no call before it: the host refuses the request
    const refused = request([{ role: 'user', content: 'x' }, { role: 'tool', toolCallId: 'c9', content: '{}' }]);
    await expect(transport.run(refused)).rejects.toThrow(STREAM_REQUEST_FAILED_MESSAGE);
    expect(host.refused.map((entry) => entry.message)).toEqual(['工具结果没有对应的工具调用。']);
    const own = new AiStreamTransport({ stream: async () => Promise.reject(new Error('桥接断开')) });
    await expect(own.run(request())).rejects.toThrow('桥接断开');
  });

  test('cancel settles at once and asks the host even for a settled run; it rejects only when the host call fails', async () => {
    host = installHostDouble('step');
    host.queue('held-open', 'answer-text');
    const transport = new AiStreamTransport();
    const live = transport.run(request());
    await host.settle();
    await host.step();
    const cancelling = transport.cancel('run_a');
    await expect(live).rejects.toThrow('Agent 请求已取消。');
    await cancelling;
    expect(host.cancels).toEqual(['run_a']);
    const finished = transport.run(request(undefined, { runId: 'run_b' }));
    await host.settle();
    while (await host.step()) {
      // play the whole reply
    }
    expect((await finished).answer).toBe('合同约定的交付期限是签约后 30 日内。');
    await transport.cancel('run_b');
    expect(host.cancels).toEqual(['run_a', 'run_b']);
    const failing = new AiStreamTransport({ stream: async () => ({}), cancelRun: async () => Promise.reject({ message: 'gone' }) });
    await expect(failing.cancel('run_c')).rejects.toEqual({ message: 'gone' });
  });

  test('the recorded replies are well formed: one started first, at most one ending, last', () => {
    for (const name of ['read-search', 'answer-text', 'truncated-arguments', 'blank-arguments', 'empty-round', 'error-after-text', 'dropped-stream', 'held-open', 'memory-summary']) {
      const events = recordedEvents(name);
      expect(events[0]).toEqual({ type: 'started', runId: '{runId}' });
      const endings = events.filter((event) => ['done', 'error', 'cancelled'].includes(event.type));
      expect(endings.length).toBe(name === 'held-open' ? 0 : 1);
      if (endings.length) expect(events[events.length - 1]).toBe(endings[0]);
      for (const event of events) expect(event.runId).toBe('{runId}');
    }
  });
});

describe('host limits before sending', () => {
  const astral = '𝒜'; // one character for the host, two UTF-16 units
  const call = (id: string, args = '{}') => ({ id, type: 'function' as const, function: { name: 'document_search', arguments: args } });
  const cases: [string, AiStreamChatRequest, boolean][] = [
    ['no message', request([]), true],
    ['64 messages', request(Array.from({ length: 64 }, () => ({ role: 'user' as const, content: 'x' }))), false],
    ['65 messages', request(Array.from({ length: 65 }, () => ({ role: 'user' as const, content: 'x' }))), true],
    ['80,000 characters in one message', request([{ role: 'user', content: 'x'.repeat(80_000) }]), false],
    ['80,001 characters in one message', request([{ role: 'user', content: 'x'.repeat(80_001) }]), true],
    ['80,000 astral characters (160,000 units) counted as the host counts', request([{ role: 'user', content: astral.repeat(80_000) }]), false],
    ['text parts summed per message', request([{ role: 'user', content: [{ type: 'text', text: 'x'.repeat(40_000) }, { type: 'text', text: 'x'.repeat(40_001) }] }]), true],
    ['500,000 characters in all with tool-call arguments', request([{ role: 'user', content: 'x'.repeat(70_000) }, ...Array.from({ length: 6 }, () => ({ role: 'system' as const, content: 'x'.repeat(70_000) })), { role: 'assistant', content: null, toolCalls: [call('c1', 'x'.repeat(10_000))] }]), false],
    ['500,001 characters in all with tool-call arguments', request([{ role: 'user', content: 'x'.repeat(70_000) }, ...Array.from({ length: 6 }, () => ({ role: 'system' as const, content: 'x'.repeat(70_000) })), { role: 'assistant', content: null, toolCalls: [call('c1', 'x'.repeat(10_001))] }]), true],
    ['16 tool calls', request([{ role: 'assistant', content: null, toolCalls: Array.from({ length: 16 }, (_, i) => call(`c${i}`)) }]), false],
    ['17 tool calls', request([{ role: 'assistant', content: null, toolCalls: Array.from({ length: 17 }, (_, i) => call(`c${i}`)) }]), true],
    ['5 images', request(Array.from({ length: 5 }, () => ({ role: 'user' as const, content: [{ type: 'text' as const, text: 'x' }, { type: 'image_url' as const, image_url: { url: 'data:image/png;base64,AA==' } }] }))), true],
    ['4 images', request(Array.from({ length: 4 }, () => ({ role: 'user' as const, content: [{ type: 'text' as const, text: 'x' }, { type: 'image_url' as const, image_url: { url: 'data:image/png;base64,AA==' } }] }))), false],
    ['maxTokens 100,000', request(undefined, { maxTokens: 100_000 }), false],
    ['maxTokens 100,001', request(undefined, { maxTokens: 100_001 }), true],
    ['maxTokens 0', request(undefined, { maxTokens: 0 }), true],
  ];
  test.each(cases)('%s', (_name, value, over) => {
    expect(exceedsHostLimits(value)).toBe(over);
  });

  test('over the limits nothing is sent and the run fails with the size text', async () => {
    host = installHostDouble();
    host.queue('answer-text');
    const transport = new AiStreamTransport();
    await expect(transport.run(request([{ role: 'user', content: 'x'.repeat(90_000) }]))).rejects.toThrow(REQUEST_OVER_HOST_LIMITS_MESSAGE);
    expect(host.accepted).toEqual([]);
    expect(host.refused).toEqual([]);
    expect(transport.pending.size).toBe(0);
  });
});

describe('tool-call ids: the page and the host hold to one table', () => {
  interface IdCase {
    name: string;
    before?: string;
    unit?: string;
    count?: number;
    after?: string;
    accepted: boolean;
  }
  const table = JSON.parse(readFileSync(resolve(__dirname, '../../../../tests/tool-call-ids.json'), 'utf8')) as { cases: IdCase[] };
  const idOf = (row: IdCase) => `${row.before ?? ''}${(row.unit ?? '').repeat(row.count ?? 0)}${row.after ?? ''}`;

  test.each(table.cases.map((row) => [row.name, row] as const))('%s', (_name, row) => {
    expect(isHostToolCallId(idOf(row))).toBe(row.accepted);
    // the host double refuses what the host refuses
    const id = idOf(row);
    const messages = [
      { role: 'user', content: 'q' },
      { role: 'assistant', content: null, toolCalls: [{ id, type: 'function', function: { name: 'document_search', arguments: '{}' } }] },
      { role: 'tool', toolCallId: id, content: '{"ok":true}' },
    ];
    expect(hostMessageRefusal(messages)).toBe(row.accepted ? null : 'toolCallId 无效。');
  });

  test('a call whose id the host would refuse keeps a stand-in the host takes', async () => {
    for (const row of table.cases.filter((candidate) => !candidate.accepted)) {
      const m = manual();
      const result = m.transport.run(request());
      await Promise.resolve();
      m.send({ type: 'tool_call', runId: 'run_a', id: idOf(row), name: 'document_search', arguments: { query: 'x' }, rawArguments: '{"query":"x"}' });
      m.send({ type: 'done', runId: 'run_a', usage: null });
      const { toolCalls } = await result;
      expect([row.name, isHostToolCallId(toolCalls[0].id)]).toEqual([row.name, true]);
    }
  });
});
