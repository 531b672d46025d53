// Tests only: the host's bridge as the assistant's commands see it. Installs a
// `window.__VREL_IPC__` whose `ai_stream_chat` first applies the host's message
// rules and refuses as the host would, then plays a recorded reply's channel
// events, all at once or one per step; `ai_cancel_run` is recorded and ends a
// live run with `cancelled`.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import type { VrelIpc } from '../../shell/ipc';
import type { AiStreamChatRequest, AiStreamEvent } from '../aiApi';

const REPLIES_DIR = resolve(__dirname, '../../../../../tests/assistant-replies');

export type RecordedEvent = Record<string, unknown> & { type: string };

/** The channel events of a recorded reply, run id still a placeholder. */
export function recordedEvents(name: string): RecordedEvent[] {
  return JSON.parse(readFileSync(resolve(REPLIES_DIR, `${name}.events.json`), 'utf8')) as RecordedEvent[];
}

export function recordedScript(name: string): { writes: string[]; ending: string; gapMs: number; headDelayMs: number } {
  return JSON.parse(readFileSync(resolve(REPLIES_DIR, `${name}.stream.json`), 'utf8'));
}

function withRunId(events: readonly RecordedEvent[], runId: string): AiStreamEvent[] {
  return events.map((event) => ({ ...event, runId }) as unknown as AiStreamEvent);
}

function protocolError(message: string) {
  return { code: 'cloud_protocol_error', message, status: null, kind: null, retryable: false, requestId: null };
}

function scalarLength(text: string): number {
  return Array.from(text).length;
}

// The host's white space (common/text.cpp): Unicode's White_Space set, which
// U+FEFF is not in. Its own list here, so that the double and the page's
// check of ids are two readings of the host, not one.
const HOST_WHITE_SPACE = new Set([0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x20, 0x85, 0xa0, 0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200a, 0x2028, 0x2029, 0x202f, 0x205f, 0x3000]);
const isControl = (cp: number) => cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f);

function hostTrim(text: string): string {
  const characters = [...text];
  let start = 0;
  let end = characters.length;
  while (start < end && HOST_WHITE_SPACE.has(characters[start].codePointAt(0)!)) start += 1;
  while (end > start && HOST_WHITE_SPACE.has(characters[end - 1].codePointAt(0)!)) end -= 1;
  return characters.slice(start, end).join('');
}

function utf8Length(text: string): number {
  return new TextEncoder().encode(text).length;
}

interface ContentCounts {
  characters: number;
  images: number;
}

function contentRule(role: string, content: unknown): ContentCounts | string {
  if (typeof content === 'string') {
    if (utf8Length(content) < 1 || scalarLength(content) > 80_000) return 'AI 对话消息结构无效。';
    return { characters: scalarLength(content), images: 0 };
  }
  if (!Array.isArray(content) || content.length < 1 || content.length > 8) return 'AI 多模态消息结构无效。';
  let characters = 0;
  let images = 0;
  for (const part of content as Record<string, unknown>[]) {
    if (part.type === 'text') {
      if (typeof part.text !== 'string' || utf8Length(part.text) < 1) return 'AI 多模态文本不能为空。';
      characters += scalarLength(part.text);
    } else {
      if (role !== 'user') return '图片只能放在用户消息中。';
      const url = String((part.image_url as { url?: unknown } | undefined)?.url ?? '').trim();
      if (!/^data:image\/(png|jpeg|webp);base64,/.test(url)) return 'AI 图片必须是受支持的内嵌数据。';
      images += 1;
    }
  }
  if (characters < 1 || characters > 80_000) return 'AI 多模态消息缺少有效文本。';
  return { characters, images };
}

/** The host's message rules in their order; the refusal text, or null when the messages pass. */
export function hostMessageRefusal(messages: unknown): string | null {
  if (!Array.isArray(messages) || messages.length < 1 || messages.length > 64) return 'AI 对话消息数量无效。';
  const pending = new Set<string>();
  let characters = 0;
  let images = 0;
  for (const message of messages as Record<string, unknown>[]) {
    const toolCalls = (message.toolCalls ?? []) as { id: string; type: string; function: { name: string; arguments: string } }[];
    const toolCallId = message.toolCallId as string | undefined;
    const content = message.content ?? undefined;
    const add = (counts: ContentCounts) => {
      characters += counts.characters;
      images += counts.images;
    };
    switch (message.role) {
      case 'system':
      case 'user': {
        if (pending.size > 0 || toolCalls.length > 0 || toolCallId !== undefined) return 'AI 对话消息结构无效。';
        if (content === undefined) return 'AI 对话消息缺少内容。';
        const counts = contentRule(String(message.role), content);
        if (typeof counts === 'string') return counts;
        add(counts);
        break;
      }
      case 'tool': {
        if (toolCalls.length > 0) return '工具结果消息结构无效。';
        if (toolCallId === undefined) return '工具结果缺少 tool_call_id。';
        if (!pending.delete(toolCallId)) return '工具结果没有对应的工具调用。';
        if (content === undefined) return '工具结果缺少内容。';
        if (typeof content !== 'string') return '工具结果必须是纯文本 JSON。';
        const counts = contentRule('tool', content);
        if (typeof counts === 'string') return counts;
        add(counts);
        break;
      }
      case 'assistant': {
        if (toolCallId !== undefined || pending.size > 0) return 'AI 助手工具调用顺序无效。';
        let counts: ContentCounts = { characters: 0, images: 0 };
        if (content === undefined) {
          if (toolCalls.length === 0) return 'AI 助手消息缺少内容。';
        } else {
          const result = contentRule('assistant', content);
          if (typeof result === 'string') return result;
          counts = result;
        }
        if (toolCalls.length > 16) return 'AI 助手工具调用过多。';
        for (const call of toolCalls) {
          const id = hostTrim(String(call.id));
          if (id === '' || scalarLength(id) > 200 || [...id].some((c) => HOST_WHITE_SPACE.has(c.codePointAt(0)!) || isControl(c.codePointAt(0)!))) return 'toolCallId 无效。';
          if (call.type !== 'function') return 'AI 助手仅支持函数工具调用。';
          if (!/^[A-Za-z0-9_-]{1,64}$/.test(call.function.name.trim())) return 'AI 助手工具调用名称无效。';
          const bytes = utf8Length(call.function.arguments);
          if (bytes < 1 || bytes > 1_048_576) return 'AI 助手工具参数文本无效。';
          if (pending.has(call.id)) return 'AI 工具调用 ID 重复。';
          pending.add(call.id);
          counts.characters += scalarLength(call.function.arguments);
        }
        add(counts);
        break;
      }
      default:
        return 'AI 对话消息结构无效。';
    }
  }
  if (pending.size > 0) return 'AI 工具调用历史缺少对应的工具结果。';
  if (characters > 500_000) return 'AI 对话上下文超过安全大小限制。';
  if (images > 4) return 'AI 图片上下文超过安全大小限制。';
  return null;
}

interface LiveRun {
  runId: string;
  events: AiStreamEvent[];
  deliver: (event: AiStreamEvent) => void;
  ended: boolean;
}

export interface HostDouble {
  /** Requests that passed the host's rules, in the order sent. */
  readonly accepted: AiStreamChatRequest[];
  /** Refusals with their texts. */
  readonly refused: { request: AiStreamChatRequest; message: string }[];
  /** Run ids of every `ai_cancel_run` call. */
  readonly cancels: string[];
  /** Replies for the next runs, taken in order; the last one repeats when `repeatLast` is set. */
  queue(...names: (string | RecordedEvent[])[]): void;
  repeatLast: boolean;
  /** Delivers the next pending event of the oldest live run; false when there is none. */
  step(): Promise<boolean>;
  /** Lets queued work settle. */
  settle(): Promise<void>;
  uninstall(): void;
}

export function installHostDouble(mode: 'whole' | 'step' = 'whole'): HostDouble {
  const callbacks = new Map<number, (message: unknown) => void>();
  let nextCallback = 1;
  const replies: RecordedEvent[][] = [];
  const runs: LiveRun[] = [];
  const double: HostDouble = {
    accepted: [],
    refused: [],
    cancels: [],
    repeatLast: false,
    queue(...names) {
      for (const name of names) replies.push(typeof name === 'string' ? recordedEvents(name) : name);
    },
    async step() {
      const run = runs.find((candidate) => !candidate.ended && candidate.events.length > 0);
      if (!run) return false;
      const event = run.events.shift() as AiStreamEvent;
      if (['done', 'error', 'cancelled'].includes(event.type)) run.ended = true;
      run.deliver(event);
      await double.settle();
      return true;
    },
    async settle() {
      for (let i = 0; i < 5; i += 1) await new Promise((resolveTick) => setTimeout(resolveTick, 0));
    },
    uninstall() {
      delete window.__VREL_IPC__;
    },
  };

  const streamChat = (args: Record<string, unknown>) => {
    const request = JSON.parse(JSON.stringify(args.request)) as AiStreamChatRequest;
    const refusal = hostMessageRefusal(request.messages);
    if (refusal !== null) {
      double.refused.push({ request, message: refusal });
      return Promise.reject(protocolError(refusal));
    }
    const reference = String(JSON.parse(JSON.stringify(args.onEvent)));
    const callback = callbacks.get(Number(reference.replace('__CHANNEL__:', '')));
    if (!callback) return Promise.reject('invalid args `onEvent` for command `ai_stream_chat`');
    const reply = replies.length > 1 || !double.repeatLast ? replies.shift() : replies[0];
    if (!reply) return Promise.reject(protocolError('no recorded reply queued'));
    double.accepted.push(request);
    const run: LiveRun = { runId: request.runId, events: withRunId(reply, request.runId), deliver: (event) => callback(event), ended: false };
    runs.push(run);
    if (mode === 'whole') {
      setTimeout(() => {
        while (!run.ended && run.events.length > 0) {
          const event = run.events.shift() as AiStreamEvent;
          if (['done', 'error', 'cancelled'].includes(event.type)) run.ended = true;
          run.deliver(event);
        }
      }, 0);
    }
    return Promise.resolve({ runId: request.runId });
  };

  const cancelRun = (args: Record<string, unknown>) => {
    const runId = String(args.runId);
    double.cancels.push(runId);
    const run = runs.find((candidate) => candidate.runId === runId && !candidate.ended);
    if (!run) return Promise.resolve({ runId, cancelled: false });
    run.ended = true;
    run.events = [];
    setTimeout(() => run.deliver({ type: 'cancelled', runId }), 0);
    return Promise.resolve({ runId, cancelled: true });
  };

  const host: VrelIpc = {
    invoke: (command, args) => {
      const record = (args ?? {}) as Record<string, unknown>;
      if (command === 'ai_stream_chat') return streamChat(record);
      if (command === 'ai_cancel_run') return cancelRun(record);
      return Promise.reject(`unknown command ${command}`);
    },
    transformCallback: (callback) => {
      const id = nextCallback;
      nextCallback += 1;
      callbacks.set(id, callback);
      return id;
    },
    unregisterCallback: (id) => {
      callbacks.delete(id);
    },
    listen: async () => 0,
    unlisten: async () => {},
  };
  window.__VREL_IPC__ = host;
  return double;
}
