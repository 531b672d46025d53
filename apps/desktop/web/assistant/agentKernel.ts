// The round loop of one user request: ask the model, run the controller's tool
// step, send the results back in a new run, stop at a proposed change until the
// user decides, and end in exactly one terminal phase. It knows nothing of
// documents, tools or prompts.
import type { AiStreamChatRequest } from './aiApi';
import type { AgentToolCall, AiChatMessage } from './chatTypes';
import { exceedsHostLimits, isAgentRunCancelled, type AiStreamTransport } from './streamTransport';

/**
 * Rounds with tools one request may take, across approval resumes. A model that
 * keeps calling read tools succeeds every round, so the failure count alone
 * would let it loop until the transcript outgrows what the host accepts.
 */
export const MAX_AGENT_ROUNDS = 16;

export type AgentPhase = 'idle' | 'streaming' | 'executing_tools' | 'awaiting_approval' | 'applying' | 'completed' | 'failed' | 'cancelled';

const TERMINAL_PHASES: ReadonlySet<AgentPhase> = new Set(['completed', 'failed', 'cancelled']);

export type ToolOutcome =
  | { kind: 'continue'; messages: AiChatMessage[]; failed: boolean }
  | { kind: 'approval'; approval: unknown }
  | { kind: 'complete'; answer: string }
  | { kind: 'failed'; error: unknown };

export interface AgentSnapshot {
  phase: AgentPhase;
  messages: AiChatMessage[];
  draft: string;
  answer: string;
  approval: unknown;
  consecutiveToolFailures: number;
  currentRunId: string | null;
  error: Error | null;
}

export interface AgentKernelOptions {
  initialMessages: readonly AiChatMessage[];
  transport: AiStreamTransport;
  maxConsecutiveToolFailures: number;
  terminalFailureMessage: string;
  createRequest: (input: { messages: AiChatMessage[]; toolsEnabled: boolean }) => AiStreamChatRequest;
  executeTools: (input: { calls: AgentToolCall[]; assistantText: string; consecutiveToolFailures: number }) => ToolOutcome | Promise<ToolOutcome>;
}

export type AgentListener = (snapshot: AgentSnapshot) => void;

function toError(error: unknown): Error {
  if (error instanceof Error) return error;
  if (typeof error === 'string') return new Error(error);
  return new Error('Agent 运行失败。');
}

export function emptyRoundNote(consecutiveFailures: number): AiChatMessage {
  return {
    role: 'system',
    content: JSON.stringify({
      source: 'vrel_office_agent_kernel',
      ok: false,
      retryable: true,
      consecutiveFailures,
      error: { code: 'empty_model_round', message: '模型既没有返回自然语言答复，也没有调用任何工具。' },
      instruction: '继续处理同一个用户请求：需要文档能力时调用一个当前提供的工具；否则直接给出完整自然语言答复。',
    }),
  };
}

export class AgentKernel {
  private readonly options: AgentKernelOptions;
  private phase: AgentPhase = 'idle';
  private messages: AiChatMessage[];
  private draft = '';
  private answer = '';
  private approval: unknown = null;
  private consecutiveToolFailures = 0;
  private currentRunId: string | null = null;
  private error: Error | null = null;
  private generation = 0;
  private roundsWithTools = 0;
  /** Transcript lengths before each appended round, so a closing round can leave the latest rounds out. */
  private readonly roundStarts: number[] = [];
  /** Set once the transcript has outgrown the host's limits: no further round may offer tools. */
  private closing = false;
  private readonly listeners = new Set<AgentListener>();

  constructor(options: AgentKernelOptions) {
    if (!Number.isInteger(options.maxConsecutiveToolFailures) || options.maxConsecutiveToolFailures < 1) {
      throw new Error('Agent 工具失败上限必须至少为 1。');
    }
    this.options = options;
    this.messages = [...options.initialMessages];
  }

  getSnapshot(): AgentSnapshot {
    return {
      phase: this.phase,
      messages: [...this.messages],
      draft: this.draft,
      answer: this.answer,
      approval: this.approval,
      consecutiveToolFailures: this.consecutiveToolFailures,
      currentRunId: this.currentRunId,
      error: this.error,
    };
  }

  subscribe(listener: AgentListener): () => void {
    this.listeners.add(listener);
    listener(this.getSnapshot());
    return () => {
      this.listeners.delete(listener);
    };
  }

  private emit(): void {
    for (const listener of [...this.listeners]) listener(this.getSnapshot());
  }

  private setPhase(phase: AgentPhase): void {
    this.phase = phase;
    this.emit();
  }

  private isTerminal(): boolean {
    return TERMINAL_PHASES.has(this.phase);
  }

  private isCurrent(generation: number): boolean {
    return generation === this.generation && !this.isTerminal();
  }

  start(): Promise<AgentSnapshot> {
    if (this.phase !== 'idle') throw new Error(`Agent 不能从 ${this.phase} 状态启动。`);
    this.generation += 1;
    return this.drive(this.generation);
  }

  beginApprovalResolution(): unknown {
    if (this.phase !== 'awaiting_approval' || this.approval === null) throw new Error('当前没有等待确认的 Agent 操作。');
    const approval = this.approval;
    this.setPhase('applying');
    return approval;
  }

  resumeAfterApproval(outcome: ToolOutcome): Promise<AgentSnapshot> {
    if (this.phase !== 'applying') throw new Error('Agent 只能在本地应用阶段恢复。');
    this.approval = null;
    // The wait for the user does not make the request stale: same generation.
    const generation = this.generation;
    if (this.takeOutcome(outcome)) return this.drive(generation);
    return Promise.resolve(this.getSnapshot());
  }

  discardApproval(text: string): AgentSnapshot {
    if (this.phase !== 'awaiting_approval') throw new Error('当前没有可放弃的 Agent 修改预览。');
    this.approval = null;
    this.complete(text);
    return this.getSnapshot();
  }

  async cancel(): Promise<AgentSnapshot> {
    if (this.isTerminal()) return this.getSnapshot();
    this.generation += 1;
    const runId = this.currentRunId;
    this.currentRunId = null;
    this.approval = null;
    this.setPhase('cancelled');
    if (runId !== null) {
      try {
        await this.options.transport.cancel(runId);
      } catch {
        // the kernel is cancelled whether or not the host could be reached
      }
    }
    return this.getSnapshot();
  }

  private complete(text: string): void {
    const trimmed = text.trim();
    this.answer = trimmed === '' ? this.options.terminalFailureMessage : trimmed;
    this.draft = '';
    this.currentRunId = null;
    this.error = null;
    this.setPhase('completed');
  }

  private fail(error: unknown): void {
    this.error = toError(error);
    this.currentRunId = null;
    this.approval = null;
    this.setPhase('failed');
  }

  /** Applies an outcome; true when the loop goes on with another round. */
  private takeOutcome(outcome: ToolOutcome): boolean {
    switch (outcome.kind) {
      case 'continue':
        this.roundStarts.push(this.messages.length);
        this.messages.push(...outcome.messages);
        this.consecutiveToolFailures = outcome.failed ? this.consecutiveToolFailures + 1 : 0;
        this.emit();
        return true;
      case 'approval':
        this.approval = outcome.approval;
        this.setPhase('awaiting_approval');
        return false;
      case 'complete':
        this.complete(outcome.answer);
        return false;
      case 'failed':
        this.fail(outcome.error);
        return false;
      default:
        this.fail(new Error('Agent 运行失败。'));
        return false;
    }
  }

  private async drive(generation: number): Promise<AgentSnapshot> {
    const { transport, maxConsecutiveToolFailures } = this.options;
    while (this.isCurrent(generation)) {
      let toolsEnabled = !this.closing && this.consecutiveToolFailures < maxConsecutiveToolFailures && this.roundsWithTools < MAX_AGENT_ROUNDS;
      let request: AiStreamChatRequest;
      try {
        request = this.options.createRequest({ messages: [...this.messages], toolsEnabled });
        // A request the host would refuse for its size is never sent once the
        // turn has rounds of its own: like the round bound, the turn ends with
        // a closing round without tools, over the transcript without its
        // latest rounds when the whole one no longer fits. The first round's
        // size is the user's input, which the transport refuses with its own
        // message.
        if (exceedsHostLimits(request) && this.roundStarts.length > 0) {
          this.closing = true;
          toolsEnabled = false;
          request = this.options.createRequest({ messages: [...this.messages], toolsEnabled });
          while (exceedsHostLimits(request) && this.roundStarts.length > 0) {
            this.messages.length = this.roundStarts.pop() as number;
            request = this.options.createRequest({ messages: [...this.messages], toolsEnabled });
          }
          if (exceedsHostLimits(request)) {
            this.complete(this.options.terminalFailureMessage);
            break;
          }
        }
      } catch (error) {
        this.fail(error);
        break;
      }
      if (toolsEnabled) this.roundsWithTools += 1;
      this.currentRunId = request.runId;
      this.draft = '';
      this.setPhase('streaming');

      let result;
      try {
        result = await transport.run(request, {
          onStarted: () => {
            if (this.isCurrent(generation) && this.phase !== 'streaming') this.setPhase('streaming');
            else if (this.isCurrent(generation)) this.emit();
          },
          onDelta: (text) => {
            if (!this.isCurrent(generation)) return;
            this.draft = text;
            this.emit();
          },
          isCurrent: () => this.isCurrent(generation),
        });
      } catch (error) {
        if (!this.isCurrent(generation)) break;
        this.currentRunId = null;
        if (isAgentRunCancelled(error)) this.setPhase('cancelled');
        else this.fail(error);
        break;
      }
      if (!this.isCurrent(generation)) break;
      this.currentRunId = null;

      if (result.toolCalls.length === 0) {
        if (result.answer.trim() !== '') {
          this.complete(result.answer);
          break;
        }
        if (!toolsEnabled) {
          this.complete(this.options.terminalFailureMessage);
          break;
        }
        // The empty turn itself is not recorded: the host refuses an assistant
        // message with neither content nor tool calls.
        this.consecutiveToolFailures += 1;
        this.roundStarts.push(this.messages.length);
        this.messages.push(emptyRoundNote(this.consecutiveToolFailures));
        this.emit();
        continue;
      }
      if (!toolsEnabled) {
        this.complete(this.options.terminalFailureMessage);
        break;
      }

      this.setPhase('executing_tools');
      let outcome: ToolOutcome;
      try {
        outcome = await this.options.executeTools({ calls: result.toolCalls, assistantText: result.answer, consecutiveToolFailures: this.consecutiveToolFailures });
      } catch (error) {
        if (this.isCurrent(generation)) this.fail(error);
        break;
      }
      if (!this.isCurrent(generation)) break;
      if (!this.takeOutcome(outcome)) break;
    }
    return this.getSnapshot();
  }
}
