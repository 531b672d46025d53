// One turn of the document assistant: the question and the document context
// it is asked in, the knowledge it is given, the agent kernel's run over the
// document with its tool rounds, and how the turn ends. Every wait is followed
// by the epoch test, so a stopped, superseded or closed request changes
// nothing when it resumes. A plan that previews goes to the approval; the
// turn goes on when the approval resumes the kernel.
import { AgentKernel, type AgentSnapshot, type ToolOutcome } from './agentKernel';
import { aiApi, type AiKnowledgeSearchItem, type AiStreamChatRequest } from './aiApi';
import type { AssistantChoices } from './assistantChoices';
import { MAX_CONSECUTIVE_TOOL_FAILURES, TERMINAL_TOOL_FAILURE_MESSAGE } from './assistantConstants';
import type { AssistantMemory } from './assistantMemory';
import {
  AssistantStorePart,
  LIVE,
  NOT_READY_MESSAGE,
  endActivities,
  finishActivities,
  withActivities,
  type AiModelDefinition,
  type AssistantDocumentHost,
  type AssistantPhase,
  type AssistantStateStore,
  type ConversationMessage,
  type MessageActivity,
} from './assistantState';
import type { ApprovalValue, TurnScope } from './changeApproval';
import type { AgentToolCall, AiChatMessage } from './chatTypes';
import { isPlainObject } from './chatTypes';
import { buildDocumentRefreshMessage, buildMemoryMessage, chooseModel, isUsableModel, PLANNING_REFRESH_REASON } from './conversationMemory';
import { previewCompiledPlan } from './documentActionPreview';
import { buildDocumentActionToolRegistry, findTool, type DocumentActionToolRegistry } from './documentActionTools';
import { DocumentContextIndex } from './documentContextIndex';
import { foldedToolNames } from './hostLimits';
import { createId } from './ids';
import { buildKnowledgeQuery, buildSystemPrompt, buildUserTurnMessage } from './prompts';
import { executeReadTools, isDocumentReadTool, readAllowanceAfterRound, readToolsEnabled, rejectMixedReadWriteRound, selectRequestTools } from './readTools';
import { AiStreamTransport } from './streamTransport';
import { planTokenBudget, type TokenBudget } from './tokenBudget';
import { AgentToolFailure, buildToolFailureReplies, compileToolPlan, toAgentToolFailure } from './toolPlan';
import { buildTurnContext, extendWriteScope, type ContextExtraction, type ContextTarget, type TurnContext } from './turnContext';

export const NO_USABLE_MODEL_MESSAGE = '当前账号没有支持文档操作的可用模型。';
export const AGENT_FAILED_MESSAGE = '文档 Agent 运行失败。';
/** The client's own line under a turn that asked for a change and wrote none, whatever the model's words claim. */
export const NO_CHANGE_LINE = '本轮没有修改文档。';
export const WRITE_NOT_APPLIED_LABEL = '文档修改未应用';

export interface TargetSeed {
  activeTarget: ContextTarget | null;
  targetSource: 'live' | 'lease' | 'context-action' | null;
  fallbackTarget?: ContextTarget | null;
}

export interface TurnRuntime {
  requestEpoch: number;
  question: string;
  seed: TargetSeed;
  assistantId: string;
  turnContext: TurnScope;
  modelId: string;
  model: AiModelDefinition;
  budget: TokenBudget;
  index: DocumentContextIndex;
  context: TurnContext;
  toolRegistry: DocumentActionToolRegistry;
  citations: AiKnowledgeSearchItem[];
  remainingDocumentReadTokens: number;
  /** The model asked for a change in this turn (a round with change tools). */
  writeProposed: boolean;
  /** A write of this turn reached the document (verified, or left there by a failed rollback). */
  writeLanded: boolean;
}

const STOPPABLE = new Set<AssistantPhase>(['preparing', 'retrieving', 'generating']);

const nothingWritten = (runtime: TurnRuntime | null) => runtime !== null && runtime.writeProposed && !runtime.writeLanded;

/**
 * A turn that asked for a change and ends without one says so in the client's
 * words, whatever the model's text claims, and none of its live change rows
 * turns into a tick.
 */
function withNoChangeLine(message: ConversationMessage): ConversationMessage {
  const activities = message.activities?.some((a) => a.kind !== 'read' && LIVE.has(a.state))
    ? message.activities.map((a) => (a.kind !== 'read' && LIVE.has(a.state) ? { ...a, label: WRITE_NOT_APPLIED_LABEL, state: 'failed' as const } : a))
    : message.activities;
  const text = message.text.trim() === '' || message.text.endsWith(NO_CHANGE_LINE) ? message.text : `${message.text}\n\n${NO_CHANGE_LINE}`;
  return { ...withActivities(message, activities), text };
}

function makeTurnScope(context: TurnContext, documentId: string, turnId = createId('turn')): TurnScope {
  const { actionScope, binding } = context.write;
  const objectScope = actionScope.blockTargets.length > 0 || actionScope.literalText.trim() !== '';
  const targets: TurnScope['proposalTargets'] = [];
  if (actionScope.document) targets.push('document');
  if (binding?.kind === 'selection') targets.push('selection');
  else if (binding || objectScope) targets.push('object');
  if (!targets.includes('object') && objectScope) targets.push('object');
  return {
    turnId,
    documentId,
    readKind: context.read.kind,
    scopeLabel: context.read.label,
    scopeSource: context.resolution.source,
    revision: context.write.revision,
    partial: context.read.partial,
    proposalTargets: targets,
  };
}

export const positionless = (target: ContextTarget | null | undefined): ContextTarget | null => (target && target.kind !== 'position' ? target : null);

export class AssistantTurn extends AssistantStorePart {
  // The request's own state; the approval shares it, as it resumes the turn's kernel.
  epoch = 0;
  busy = false;
  private currentRunId: string | null = null;
  currentAssistantId: string | null = null;
  private indexCache: { documentId: string; index: DocumentContextIndex } | null = null;
  kernel: AgentKernel | null = null;
  runtime: TurnRuntime | null = null;
  private unsubscribe: (() => void) | null = null;
  private transportInstance: AiStreamTransport | null = null;
  /** The question of the running request until its messages are in the chat; it goes back to the composer when the request ends before. */
  private unplacedQuestion: { epoch: number; text: string } | null = null;

  constructor(
    stateStore: AssistantStateStore,
    private readonly choices: AssistantChoices,
    private readonly memory: AssistantMemory,
    /** Where a plan that previewed goes to wait for the user. */
    private readonly propose: (approval: ApprovalValue<TurnRuntime>) => void,
  ) {
    super(stateStore);
  }

  private get transport(): AiStreamTransport {
    this.transportInstance ??= new AiStreamTransport();
    return this.transportInstance;
  }

  alive(epoch: number): boolean {
    return this.mounted && epoch === this.epoch;
  }

  endRequest(): void {
    this.busy = false;
    this.currentRunId = null;
    this.currentAssistantId = null;
    this.set({ phase: 'idle' });
  }

  dropKernel(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.kernel = null;
    this.runtime = null;
  }

  cancelAndDropKernel(): void {
    const kernel = this.kernel;
    this.dropKernel();
    if (kernel) kernel.cancel().catch(() => {});
  }

  // --- life of the view

  unmount(): void {
    this.epoch += 1;
    // The kernel's cancel stops its own run; without one a summary run may be live.
    const runId = this.currentRunId;
    if (!this.kernel && runId !== null) this.transport.cancel(runId).catch(() => {});
    this.indexCache = null;
    this.memory.reset();
    this.cancelAndDropKernel();
    this.busy = false;
  }

  documentChanged(): void {
    this.indexCache = null;
    this.memory.reset();
    this.cancelAndDropKernel();
    // A request of the old document can no longer settle through its kernel:
    // it ends here, as after a stop, so the assistant does not stay busy.
    if (this.busy) {
      this.epoch += 1;
      const id = this.currentAssistantId;
      this.updateMessage(id, (message) => ({ ...withActivities(message, endActivities(message.activities, '已停止当前操作', 'complete')), state: 'cancelled' }));
      this.endRequest();
    }
  }

  // --- the request

  readonly stop = () => {
    if (!STOPPABLE.has(this.state.phase)) return;
    this.set({ phase: 'cancelling' });
    this.epoch += 1;
    const messageId = this.currentAssistantId;
    const kernel = this.kernel;
    const unwritten = nothingWritten(this.runtime);
    const runId = this.currentRunId;
    this.returnUnplacedQuestion();
    const cancelling: Promise<unknown> = kernel ? kernel.cancel() : runId !== null ? this.transport.cancel(runId) : Promise.resolve();
    cancelling.then(
      () => {
        this.updateMessage(messageId, (message) => {
          const stopped = unwritten ? withNoChangeLine(message) : message;
          return { ...withActivities(stopped, endActivities(stopped.activities, '已停止当前操作', 'complete')), state: 'cancelled' };
        });
        this.dropKernel();
        this.endRequest();
      },
      (error: unknown) => {
        this.updateMessage(messageId, (message) => ({ ...withActivities(message, endActivities(message.activities, '停止请求失败', 'failed')), state: 'error' }));
        this.dropKernel();
        this.endRequest();
        this.showError(error);
      },
    );
  };

  /** A question that never reached the chat is not lost: it goes back into an empty composer. */
  private returnUnplacedQuestion(): void {
    const question = this.unplacedQuestion;
    this.unplacedQuestion = null;
    if (question && this.state.draft.trim() === '') this.set({ draft: question.text });
  }

  private lockedFallback(seed: TargetSeed): TargetSeed {
    this.choices.lockedContext = null;
    this.set({ activeContextLabel: null });
    const live = positionless(seed.fallbackTarget);
    return { activeTarget: live, targetSource: live ? 'live' : null };
  }

  /** The context of a request; a lease whose target no longer resolves falls back to the live selection. */
  private buildContext(host: AssistantDocumentHost, runtime: Pick<TurnRuntime, 'question' | 'seed' | 'index' | 'budget'>): { context: TurnContext; seed: TargetSeed } {
    const build = (seed: TargetSeed) =>
      buildTurnContext(host, runtime.question, seed.activeTarget, seed.targetSource, {
        index: runtime.index,
        documentTokenBudget: runtime.budget.initialDocumentTokens,
        activeTargetTokenBudget: runtime.budget.activeTargetTokens,
      });
    try {
      return { context: build(runtime.seed), seed: runtime.seed };
    } catch (error) {
      if (runtime.seed.targetSource !== 'lease') throw error;
      const seed = this.lockedFallback(runtime.seed);
      return { context: build(seed), seed };
    }
  }

  private registryFor(context: TurnContext): Promise<DocumentActionToolRegistry> {
    const write = context.write;
    return buildDocumentActionToolRegistry({
      label: write.label,
      binding: write.binding ?? null,
      selectionStructure: write.selectionStructure ?? null,
      scope: write.actionScope,
    });
  }

  private indexFor(extraction: ContextExtraction): DocumentContextIndex {
    const documentId = this.deps().document.id;
    const cached = this.indexCache;
    if (cached && cached.documentId === documentId && cached.index.revision === extraction.revision) return cached.index;
    const index = new DocumentContextIndex(extraction);
    this.indexCache = { documentId, index };
    return index;
  }

  async runRequest(questionText: string, seedIn: TargetSeed): Promise<void> {
    if (this.busy || this.state.phase !== 'idle') return;
    const question = questionText.trim();
    if (question === '') return;
    this.epoch += 1;
    const epoch = this.epoch;
    this.busy = true;
    this.unplacedQuestion = { epoch, text: question };
    this.set({ phase: 'preparing', error: null, pendingAction: null });
    try {
      await this.request(epoch, question, seedIn);
    } catch (error) {
      if (!this.alive(epoch)) return;
      this.returnUnplacedQuestion();
      const messageId = this.currentAssistantId;
      this.updateMessage(messageId, (message) => ({ ...withActivities(message, endActivities(message.activities, '请求未完成', 'failed')), state: 'error' }));
      this.dropKernel();
      this.endRequest();
      this.showError(error);
    }
  }

  private async request(epoch: number, question: string, seedIn: TargetSeed): Promise<void> {
    const catalog = this.choices.catalog ?? (await this.choices.loadCatalog());
    if (!this.alive(epoch) || !catalog) return;
    const usable = catalog.models.filter(isUsableModel);
    const modelId = chooseModel(usable, catalog.defaults.chat, this.state.selectedModelId);
    if (modelId === '') throw new Error(NO_USABLE_MODEL_MESSAGE);
    if (modelId !== this.state.selectedModelId) this.choices.selectModel(modelId);
    const model = usable.find((candidate) => candidate.id === modelId)!;
    const budget = planTokenBudget(model);

    const host = this.deps().getController();
    if (!host) throw new Error(NOT_READY_MESSAGE);
    const index = this.indexFor(host.extractDocument());
    const { context, seed } = this.buildContext(host, { question, seed: seedIn, index, budget });

    const image = context.read.image;
    if (image) {
      const media = model.media ?? null;
      if (!model.capabilities.includes('vision') || media?.nativeVision !== true) throw new Error('当前模型不支持图片，请在上方选择带“视觉”的模型。');
      if (!(media.acceptedMimeTypes ?? []).includes(image.mimeType)) throw new Error(`当前模型不接受 ${image.mimeType} 图片，请选择其他视觉模型。`);
      if (typeof media.maxBytesPerImage !== 'number' || image.byteLength > media.maxBytesPerImage) throw new Error('这张图片超过当前模型允许的单图大小。');
    }

    const toolRegistry = await this.registryFor(context);
    if (!this.alive(epoch)) return;

    const bases = this.state.selectedKnowledgeBaseIds;
    let citations: AiKnowledgeSearchItem[] = [];
    this.set({ phase: bases.length > 0 ? 'retrieving' : 'preparing' });
    if (bases.length > 0) {
      const response = await aiApi.searchKnowledge(buildKnowledgeQuery(question, context, budget.knowledgeQueryTokens), bases, 6);
      if (!this.alive(epoch)) return;
      citations = isPlainObject(response) && Array.isArray(response.items) ? (response.items.filter(isPlainObject) as unknown as AiKnowledgeSearchItem[]) : [];
    }

    const prepared = await this.memory.prepare(this.state.messages, budget, this.transport, {
      model: modelId,
      isCurrent: () => this.alive(epoch),
      onRun: (runId) => {
        if (!this.alive(epoch)) return;
        if (runId !== null) {
          this.currentRunId = runId;
          this.set({ phase: 'preparing' });
        } else this.currentRunId = null;
      },
    });
    if (!this.alive(epoch)) return;

    const turnContext = makeTurnScope(context, this.deps().document.id);
    const user: ConversationMessage = { id: createId('user'), role: 'user', text: question, state: 'complete', citations: [], turnContext };
    const assistant: ConversationMessage = { id: createId('assistant'), role: 'assistant', text: '', state: 'streaming', citations, turnContext };
    this.currentAssistantId = assistant.id;
    this.unplacedQuestion = null;
    this.set({ messages: [...this.state.messages, user, assistant] });

    const userText = buildUserTurnMessage(question, context);
    const transcript: AiChatMessage[] = [{ role: 'system', content: '' }];
    const memoryMessage = buildMemoryMessage(prepared);
    if (memoryMessage) transcript.push(memoryMessage);
    transcript.push(...prepared.recentHistory);
    transcript.push(
      image
        ? { role: 'user', content: [{ type: 'text', text: userText }, { type: 'image_url', image_url: { url: image.dataUrl } }] }
        : { role: 'user', content: userText },
    );

    const runtime: TurnRuntime = {
      requestEpoch: epoch,
      question,
      seed,
      assistantId: assistant.id,
      turnContext,
      modelId,
      model,
      budget,
      index,
      context,
      toolRegistry,
      citations,
      remainingDocumentReadTokens: budget.documentReadTokens,
      writeProposed: false,
      writeLanded: false,
    };
    const kernel = new AgentKernel({
      initialMessages: transcript,
      transport: this.transport,
      maxConsecutiveToolFailures: MAX_CONSECUTIVE_TOOL_FAILURES,
      terminalFailureMessage: TERMINAL_TOOL_FAILURE_MESSAGE,
      createRequest: (input) => this.createRequest(runtime, input),
      executeTools: (input) => this.executeTools(runtime, input),
    });
    this.kernel = kernel;
    this.runtime = runtime;
    this.follow(kernel, epoch, assistant.id);
    this.settle(kernel, epoch, await kernel.start());
  }

  private follow(kernel: AgentKernel, epoch: number, messageId: string): void {
    this.unsubscribe?.();
    this.unsubscribe = kernel.subscribe((snapshot) => {
      if (this.kernel !== kernel || !this.alive(epoch)) return;
      this.currentRunId = snapshot.currentRunId;
      if (snapshot.phase !== 'streaming') return;
      this.updateMessage(messageId, (message) => (message.text === snapshot.draft && message.state === 'streaming' ? message : { ...message, text: snapshot.draft, state: 'streaming' }));
    });
  }

  private createRequest(runtime: TurnRuntime, input: { messages: AiChatMessage[]; toolsEnabled: boolean }): AiStreamChatRequest {
    this.set({ phase: 'generating' });
    this.updateMessage(runtime.assistantId, (message) => (message.text === '' && message.state === 'streaming' ? message : { ...message, text: '', state: 'streaming' }));
    const readEnabled = readToolsEnabled(runtime.remainingDocumentReadTokens);
    const { tools, toolChoice } = input.toolsEnabled ? selectRequestTools(runtime.toolRegistry, readEnabled) : { tools: [], toolChoice: 'none' as const };
    const system = buildSystemPrompt(this.deps().document.name, runtime.context, runtime.citations, runtime.toolRegistry, {
      knowledgeTokenBudget: runtime.budget.knowledgeTokens,
      readToolsEnabled: readEnabled,
    });
    return {
      runId: createId('run'),
      conversationId: this.memory.conversationId,
      messageId: createId('message'),
      model: runtime.modelId,
      temperature: 0.2,
      maxTokens: runtime.budget.outputTokens,
      messages: [{ role: 'system', content: system }, ...input.messages.slice(1)],
      tools,
      toolChoice,
    };
  }

  private startActivity(messageId: string, kind: MessageActivity['kind'], label: string): string {
    const activity: MessageActivity = { id: createId('agent_activity'), kind, label, state: 'running' };
    this.updateMessage(messageId, (message) => ({ ...message, text: '', state: 'streaming', activities: [...(finishActivities(message.activities) ?? []), activity] }));
    return activity.id;
  }

  failureReplies(calls: AgentToolCall[], assistantText: string, failure: AgentToolFailure, consecutiveFailures: number): AiChatMessage[] {
    return buildToolFailureReplies({ calls, assistantText, failure, consecutiveFailures, maxConsecutiveFailures: MAX_CONSECUTIVE_TOOL_FAILURES, terminalFailureMessage: TERMINAL_TOOL_FAILURE_MESSAGE });
  }

  private async executeTools(runtime: TurnRuntime, input: { calls: AgentToolCall[]; assistantText: string; consecutiveToolFailures: number }): Promise<ToolOutcome> {
    const { calls, assistantText, consecutiveToolFailures } = input;
    this.set({ phase: 'validating' });
    const reads = calls.filter((call) => isDocumentReadTool(call.name));
    const writes = calls.filter((call) => findTool(runtime.toolRegistry, call.name) !== undefined);
    const allRead = reads.length === calls.length;
    // Only a call to a change tool asks for a change, under its name or one a
    // model slips into ("functions.document_rewrite_text", dots for "_"): that
    // call cannot run and is repaired, but a turn that then says "done" did
    // not change the document. A call under a name that folds to no tool is a
    // slip to repair, and a question answered after it did not fail to change
    // anything; only names that fold to a read tool read.
    const attempts = calls.filter((call) => foldedToolNames(call.name).some((name) => findTool(runtime.toolRegistry, name) !== undefined));
    const readAttempts = calls.filter((call) => !attempts.includes(call) && foldedToolNames(call.name).some(isDocumentReadTool));
    const editing = writes.length > 0 || attempts.length > 0;
    if (editing) runtime.writeProposed = true;
    const activity = this.startActivity(runtime.assistantId, editing ? 'edit' : 'read', !editing ? '正在读取文档' : readAttempts.length > 0 ? '正在整理文档操作' : '正在生成修改预览');
    const mark = (label: string, state: MessageActivity['state']) => this.updateActivity(runtime.assistantId, activity, { label, state });

    if (editing && reads.length > 0) {
      mark('正在调整文档操作', 'adjusting');
      return { kind: 'continue', messages: rejectMixedReadWriteRound(calls), failed: true };
    }
    if (writes.length === 0 && !allRead) {
      mark(editing ? '正在调整文档操作' : '正在调整文档读取', 'adjusting');
      const unknown = calls.filter((call) => !isDocumentReadTool(call.name)).map((call) => call.name);
      const failure = new AgentToolFailure('unknown_tool', `模型请求了当前上下文未提供的工具：${unknown.join('、')}。`, 'name');
      return { kind: 'continue', messages: this.failureReplies(calls, assistantText, failure, consecutiveToolFailures + 1), failed: true };
    }
    if (allRead) {
      const round = executeReadTools({ calls, index: runtime.index, remainingTokens: runtime.remainingDocumentReadTokens });
      runtime.remainingDocumentReadTokens = readAllowanceAfterRound(runtime.remainingDocumentReadTokens, round.consumedTokens);
      if (round.discoveredBlockIds.length > 0) {
        runtime.context = extendWriteScope(runtime.context, runtime.index, round.discoveredBlockIds);
        runtime.toolRegistry = await this.registryFor(runtime.context);
      }
      if (round.failures > 0) mark('正在调整文档读取', 'adjusting');
      else mark('已读取文档', 'complete');
      return { kind: 'continue', messages: round.messages, failed: round.failures > 0 };
    }

    const host = this.deps().getController();
    if (!host) {
      mark('文档尚未加载，操作未执行', 'failed');
      return { kind: 'failed', error: new Error(NOT_READY_MESSAGE) };
    }
    if (host.extractDocument().revision !== runtime.context.write.revision) {
      mark('文档已变化，正在重新规划', 'adjusting');
      const replies = this.failureReplies(
        calls,
        assistantText,
        new AgentToolFailure('document_revision_changed', '文档在计划生成期间发生了变化，旧目标和旧预览已失效。'),
        consecutiveToolFailures + 1,
      );
      const refresh = await this.refreshDocument(host, runtime, PLANNING_REFRESH_REASON);
      return { kind: 'continue', messages: [...replies, refresh], failed: true };
    }
    try {
      const write = runtime.context.write;
      const prepared = compileToolPlan(calls, {
        revision: write.revision,
        boundTarget: write.binding ?? null,
        selectionStructure: write.selectionStructure ?? null,
        scope: write.actionScope,
        createActionId: () => createId('document_action'),
        registry: runtime.toolRegistry,
      });
      const validated = previewCompiledPlan(host, prepared);
      mark('已生成修改预览', 'complete');
      const approval: ApprovalValue<TurnRuntime> = { prepared, validated, runtime, calls, assistantText };
      return { kind: 'approval', approval };
    } catch (error) {
      mark('正在调整修改方案', 'adjusting');
      return { kind: 'continue', messages: this.failureReplies(calls, assistantText, toAgentToolFailure(error, 'document_tool_validation_error'), consecutiveToolFailures + 1), failed: true };
    }
  }

  /** A fresh read of the document for the running request; the message the model gets about it. */
  async refreshDocument(host: AssistantDocumentHost, runtime: TurnRuntime, reason: string): Promise<AiChatMessage> {
    const extraction = host.extractDocument();
    const index = new DocumentContextIndex(extraction);
    this.indexCache = { documentId: this.deps().document.id, index };
    const { context, seed } = this.buildContext(host, { question: runtime.question, seed: runtime.seed, index, budget: runtime.budget });
    const toolRegistry = await this.registryFor(context);
    runtime.seed = seed;
    runtime.index = index;
    runtime.context = context;
    runtime.toolRegistry = toolRegistry;
    runtime.turnContext = makeTurnScope(context, this.deps().document.id, runtime.turnContext.turnId);
    return buildDocumentRefreshMessage(reason, extraction.revision);
  }

  settle(kernel: AgentKernel, epoch: number, snapshot: AgentSnapshot): void {
    if (this.kernel !== kernel || !this.alive(epoch)) return;
    const messageId = this.currentAssistantId;
    const unwritten = (message: ConversationMessage) => (nothingWritten(this.runtime) ? withNoChangeLine(message) : message);
    switch (snapshot.phase) {
      case 'awaiting_approval':
        if (snapshot.approval) {
          this.propose(snapshot.approval as ApprovalValue<TurnRuntime>);
          return;
        }
        break;
      case 'completed':
        this.updateMessage(messageId, (message) => {
          const answered = unwritten({ ...message, text: snapshot.answer });
          return { ...withActivities(answered, finishActivities(answered.activities)), state: 'complete' };
        });
        this.dropKernel();
        this.endRequest();
        return;
      case 'cancelled':
        this.updateMessage(messageId, (message) => {
          const stopped = unwritten(message);
          return { ...withActivities(stopped, endActivities(stopped.activities, '已停止当前操作', 'complete')), state: 'cancelled' };
        });
        this.dropKernel();
        this.endRequest();
        return;
      case 'failed':
        this.updateMessage(messageId, (message) => {
          const failed = unwritten(message);
          return withActivities(failed, endActivities(failed.activities, '文档操作未完成', 'failed'));
        });
        this.dropKernel();
        throw snapshot.error ?? new Error(AGENT_FAILED_MESSAGE);
      default:
        break;
    }
    throw new Error(`Agent 在非终止状态 ${snapshot.phase} 返回了控制权。`);
  }
}
