// One model call over `ai_stream_chat`: the run's channel events folded into the
// whole answer text and the finished tool calls, and its cancellation through
// `ai_cancel_run`. One transport serves every run of one controller; runs are
// kept apart by run id.
import { aiApi, type AiStreamChatRequest, type AiStreamEvent } from './aiApi';
import type { AgentToolCall, AiChatMessage } from './chatTypes';
import { isPlainObject } from './chatTypes';
import {
  HOST_MAX_IMAGES,
  HOST_MAX_MESSAGE_CHARACTERS,
  HOST_MAX_MESSAGES,
  HOST_MAX_OUTPUT_TOKENS,
  HOST_MAX_TOOL_CALLS_PER_MESSAGE,
  HOST_MAX_TOTAL_TEXT_CHARACTERS,
  isHostToolCallId,
  prefixWithinUnits,
  scalarLength,
} from './hostLimits';

export const STREAM_REQUEST_FAILED_MESSAGE = 'AI 流式请求失败。';
export const REQUEST_OVER_HOST_LIMITS_MESSAGE = '本次请求的内容超过了 AI 服务的安全大小限制，没有发送。请缩小选区、缩短问题或清空对话后重试。';
export const AGENT_RUN_CANCELLED_NAME = 'AgentRunCancelled';

/** The rejection of a run the user stopped; recognised by its name, not its class. */
export class AgentRunCancelled extends Error {
  constructor() {
    super('Agent 请求已取消。');
    this.name = AGENT_RUN_CANCELLED_NAME;
  }
}

export function isAgentRunCancelled(error: unknown): boolean {
  return error instanceof Error && error.name === AGENT_RUN_CANCELLED_NAME;
}

export interface StreamRunResult {
  answer: string;
  toolCalls: AgentToolCall[];
}

export interface StreamRunCallbacks {
  onStarted?: () => void;
  onDelta?: (answerSoFar: string) => void;
  isCurrent?: () => boolean;
}

export type StreamFunction = (request: AiStreamChatRequest, onEvent: (event: AiStreamEvent) => void) => Promise<unknown>;
export type CancelRunFunction = (runId: string) => Promise<unknown>;

function messageTextCharacters(message: AiChatMessage): { characters: number; images: number } {
  const content = message.content;
  let characters = 0;
  let images = 0;
  if (typeof content === 'string') characters = scalarLength(content);
  else if (Array.isArray(content)) {
    for (const part of content) {
      if (part.type === 'text') characters += scalarLength(part.text);
      else images += 1;
    }
  }
  return { characters, images };
}

/**
 * Whether the host would refuse this request for its size: message count, the
 * text of one message, the text of all messages with the echoed tool-call
 * arguments, the tool calls of one assistant message, the images and the output
 * limit. Characters are counted as the host counts them (Unicode scalar values).
 */
export function exceedsHostLimits(request: AiStreamChatRequest): boolean {
  const messages = request.messages;
  if (!Array.isArray(messages) || messages.length < 1 || messages.length > HOST_MAX_MESSAGES) return true;
  let total = 0;
  let images = 0;
  for (const message of messages) {
    const counts = messageTextCharacters(message);
    if (counts.characters > HOST_MAX_MESSAGE_CHARACTERS) return true;
    total += counts.characters;
    images += counts.images;
    if (message.role === 'assistant' && message.toolCalls) {
      if (message.toolCalls.length > HOST_MAX_TOOL_CALLS_PER_MESSAGE) return true;
      for (const call of message.toolCalls) total += scalarLength(call.function.arguments);
    }
  }
  if (total > HOST_MAX_TOTAL_TEXT_CHARACTERS || images > HOST_MAX_IMAGES) return true;
  if (request.maxTokens !== undefined && request.maxTokens !== null && (request.maxTokens < 1 || request.maxTokens > HOST_MAX_OUTPUT_TOKENS)) return true;
  return false;
}

/** Characters of a tool name kept from the stream: longer names are never valid and only echo into messages. */
const TOOL_NAME_KEPT_CHARACTERS = 256;

/**
 * The id a call keeps in the transcript: the model's own when the host accepts
 * it in an echo and no earlier call of the run took it, else a stand-in that
 * does. The echo and the tool reply both carry this id, so the repair round is
 * never refused for what the model wrote.
 */
function hostSafeCallId(id: string, position: number, taken: ReadonlySet<string>): string {
  if (isHostToolCallId(id) && !taken.has(id)) return id;
  for (let suffix = 0; ; suffix += 1) {
    const standIn = suffix === 0 ? `vrel_tool_call_${position}` : `vrel_tool_call_${position}_${suffix}`;
    if (!taken.has(standIn)) return standIn;
  }
}

export class AiStreamTransport {
  readonly stream: StreamFunction;
  readonly cancelRun: CancelRunFunction;
  readonly pending = new Map<string, (error: Error) => void>();

  constructor(options: { stream?: StreamFunction; cancelRun?: CancelRunFunction } = {}) {
    this.stream = options.stream ?? aiApi.streamChat;
    this.cancelRun = options.cancelRun ?? aiApi.cancelRun;
  }

  run(request: AiStreamChatRequest, callbacks: StreamRunCallbacks = {}): Promise<StreamRunResult> {
    return new Promise<StreamRunResult>((resolve, reject) => {
      const runId = request.runId;
      let settled = false;
      let answer = '';
      const toolCalls: AgentToolCall[] = [];
      const settle = (outcome: { ok: true; value: StreamRunResult } | { ok: false; error: Error }) => {
        if (settled) return;
        settled = true;
        if (this.pending.get(runId) === fail) this.pending.delete(runId);
        if (outcome.ok) resolve(outcome.value);
        else reject(outcome.error);
      };
      const fail = (error: Error) => settle({ ok: false, error });

      // Nothing that the host would refuse for its size is sent: the user gets
      // a message that says what to do instead of a bare stream failure.
      if (exceedsHostLimits(request)) {
        fail(new Error(REQUEST_OVER_HOST_LIMITS_MESSAGE));
        return;
      }
      this.pending.set(runId, fail);

      const onEvent = (event: AiStreamEvent) => {
        if (settled || !isPlainObject(event) || event.runId !== runId) return;
        if (callbacks.isCurrent && !callbacks.isCurrent()) {
          fail(new AgentRunCancelled());
          return;
        }
        switch (event.type) {
          case 'started':
            callbacks.onStarted?.();
            break;
          case 'delta':
            if (typeof event.text !== 'string') break;
            answer += event.text;
            callbacks.onDelta?.(answer);
            break;
          case 'tool_call': {
            const raw = typeof event.rawArguments === 'string' ? event.rawArguments.trim() : '';
            const id = hostSafeCallId(String(event.id), toolCalls.length, new Set(toolCalls.map((call) => call.id)));
            // the host checks a name trimmed; the page looks tools up the same way
            const name = prefixWithinUnits(String(event.name).trim(), TOOL_NAME_KEPT_CHARACTERS);
            toolCalls.push({ id, name, arguments: event.arguments, rawArguments: raw === '' ? '{}' : raw });
            break;
          }
          case 'done':
            settle({ ok: true, value: { answer, toolCalls } });
            break;
          case 'cancelled':
            fail(new AgentRunCancelled());
            break;
          case 'error': {
            const message = isPlainObject(event.error) && typeof event.error.message === 'string' ? event.error.message : STREAM_REQUEST_FAILED_MESSAGE;
            fail(new Error(message));
            break;
          }
          default:
            break;
        }
      };

      let started: Promise<unknown>;
      try {
        started = Promise.resolve(this.stream(request, onEvent));
      } catch (error) {
        started = Promise.reject(error);
      }
      started.catch((error: unknown) => {
        // The host's request checks reject with a plain error value, not an Error.
        fail(error instanceof Error ? error : new Error(STREAM_REQUEST_FAILED_MESSAGE));
      });
    });
  }

  /** Settles the run as cancelled at once, then asks the host to stop it (also when it had settled). */
  async cancel(runId: string): Promise<void> {
    const fail = this.pending.get(runId);
    if (fail) fail(new AgentRunCancelled());
    await this.cancelRun(runId);
  }
}
