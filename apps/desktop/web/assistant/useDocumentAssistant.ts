// The document assistant of one open document: its conversation, model and
// knowledge choice, the request that runs one agent kernel over the document,
// and the proposed change the user confirms, discards or undoes. The state
// lives in a small store outside React so that the long asynchronous request
// always reads the current values; every wait is followed by the epoch test,
// so a stopped, superseded or closed request changes nothing when it resumes.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { AgentKernel, type AgentSnapshot, type ToolOutcome } from './agentKernel';
import { aiApi, type AiKnowledgeSearchItem, type AiStreamChatRequest } from './aiApi';
import { MAX_CONSECUTIVE_TOOL_FAILURES, TERMINAL_TOOL_FAILURE_MESSAGE } from './assistantConstants';
import {
  CONTINUE_FAILED_FALLBACK,
  DROP_NOTES,
  PROPOSAL_TEXT,
  SIGNATURE_CHANGED_MESSAGE,
  STALE_PROPOSAL_MESSAGE,
  UNDONE_NOTE,
  UNDO_FAILED_FALLBACK,
  UNVERIFIED_LABEL,
  buildPendingAction,
  completionText,
  dropsLockedContext,
  retryFailureMessage,
  unverifiedChangeText,
  verificationLabel,
  type ApprovalValue,
  type DropCause,
  type LatestAction,
  type PendingAction,
  type TurnScope,
} from './changeApproval';
import type { AgentToolCall, AiChatMessage } from './chatTypes';
import { isPlainObject } from './chatTypes';
import {
  ActionLedger,
  ConversationMemory,
  applicationFailureRefreshReason,
  buildDocumentRefreshMessage,
  buildMemoryMessage,
  chooseModel,
  isUsableModel,
  keepListedKnowledgeBases,
  readSelectedKnowledgeBases,
  readSelectedModel,
  runMemorySummarizer,
  toggleKnowledgeBase as toggledKnowledgeBases,
  writeSelectedKnowledgeBases,
  writeSelectedModel,
  PLANNING_REFRESH_REASON,
} from './conversationMemory';
import {
  DocumentActionApplicationFailure,
  afterNextPaint,
  applyDocumentActionGivingBack,
  previewCompiledPlan,
  toApplicationFailure,
  undoLatestDocumentActionGivingBack,
  type DocumentActionHost,
} from './documentActionPreview';
import { buildDocumentActionToolRegistry, findTool, type DocumentActionToolRegistry } from './documentActionTools';
import { DocumentContextIndex } from './documentContextIndex';
import { foldedToolNames } from './hostLimits';
import { createId } from './ids';
import { QUICK_ACTION_UNAVAILABLE_MESSAGE, buildKnowledgeQuery, buildSystemPrompt, buildUserTurnMessage, opensComposer, quickActionPrompt } from './prompts';
import { executeReadTools, isDocumentReadTool, readAllowanceAfterRound, readToolsEnabled, rejectMixedReadWriteRound, selectRequestTools } from './readTools';
import { AiStreamTransport } from './streamTransport';
import { planTokenBudget, type BudgetModel, type TokenBudget } from './tokenBudget';
import { AgentToolFailure, buildToolFailureReplies, compileToolPlan, toAgentToolFailure } from './toolPlan';
import { buildTurnContext, extendWriteScope, type ContextExtraction, type ContextTarget, type TurnContext, type TurnContextController } from './turnContext';

export type AssistantPhase = 'idle' | 'preparing' | 'retrieving' | 'generating' | 'validating' | 'applying' | 'undoing' | 'cancelling';

export interface MessageActivity {
  id: string;
  kind: 'read' | 'edit' | 'apply';
  label: string;
  state: 'running' | 'adjusting' | 'complete' | 'failed';
}

export interface ConversationMessage {
  id: string;
  role: 'user' | 'assistant';
  text: string;
  state: 'complete' | 'streaming' | 'cancelled' | 'error';
  citations: AiKnowledgeSearchItem[];
  turnContext?: TurnScope;
  activities?: MessageActivity[];
}

export interface AiModelDefinition extends BudgetModel {
  id: string;
  provider?: string;
  displayName: string;
  capabilities: string[];
  media?: { nativeVision?: boolean; acceptedMimeTypes?: string[]; maxBytesPerImage?: number } | null;
  enabled: boolean;
  maintenance: boolean;
  recommended: boolean;
  [field: string]: unknown;
}

export interface AiKnowledgeBase {
  id: string;
  name: string;
  status: string;
  documentCount: number;
  [field: string]: unknown;
}

/** What the panel reads; the controller adds the actions below. */
export interface AssistantState {
  open: boolean;
  phase: AssistantPhase;
  messages: ConversationMessage[];
  draft: string;
  error: string | null;
  models: AiModelDefinition[];
  selectedModelId: string;
  modelsLoading: boolean;
  knowledgeBases: AiKnowledgeBase[];
  selectedKnowledgeBaseIds: string[];
  knowledgeLoading: boolean;
  activeContextLabel: string | null;
  pendingAction: PendingAction | null;
  latestAction: LatestAction | null;
  focusVersion: number;
}

export interface AssistantController extends AssistantState {
  setOpen(open: boolean): void;
  setDraft(text: string): void;
  selectModel(modelId: string): void;
  toggleKnowledgeBase(knowledgeBaseId: string): void;
  clearContext(): void;
  clearConversation(): void;
  send(): void;
  stop(): void;
  runAction(actionId: string, target: ContextTarget): void;
  confirmPendingAction(): void;
  discardPendingAction(): void;
  undoLatestAction(): void;
}

/** What the assistant uses of the view's engine host. */
export interface AssistantDocumentHost extends TurnContextController, DocumentActionHost {
  captureCurrentDocumentTarget(): ContextTarget | null;
}

export type ReportError = (error: unknown, fallback: string) => void;

export const NOT_READY_MESSAGE = '文档尚未加载完成。';
export const NO_USABLE_MODEL_MESSAGE = '当前账号没有支持文档操作的可用模型。';
export const BUSY_MESSAGE = '文档助手正在处理请求，请先等待或停止当前生成。';
export const AGENT_FAILED_MESSAGE = '文档 Agent 运行失败。';
/** The client's own line under a turn that asked for a change and wrote none, whatever the model's words claim. */
export const NO_CHANGE_LINE = '本轮没有修改文档。';
export const WRITE_NOT_APPLIED_LABEL = '文档修改未应用';
export const WRITE_LEFT_UNVERIFIED_LABEL = '修改仍在文档中，未通过验证';

export function assistantErrorText(error: unknown): string {
  if (error !== null && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') return (error as { message: string }).message;
  if (typeof error === 'string') return error;
  return 'AI 请求失败，请重试。';
}

interface TargetSeed {
  activeTarget: ContextTarget | null;
  targetSource: 'live' | 'lease' | 'context-action' | null;
  fallbackTarget?: ContextTarget | null;
}

interface TurnRuntime {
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

interface ModelCatalog {
  defaults: { chat?: string | null };
  models: AiModelDefinition[];
}

const LIVE = new Set(['running', 'adjusting']);
const STOPPABLE = new Set<AssistantPhase>(['preparing', 'retrieving', 'generating']);

const finishActivities = (activities: MessageActivity[] | undefined) =>
  activities?.some((a) => LIVE.has(a.state)) ? activities.map((a) => (LIVE.has(a.state) ? { ...a, state: 'complete' as const, label: a.label.replace('正在', '已') } : a)) : activities;
const endActivities = (activities: MessageActivity[] | undefined, label: string, state: 'complete' | 'failed') =>
  activities?.some((a) => LIVE.has(a.state)) ? activities.map((a) => (LIVE.has(a.state) ? { ...a, label, state } : a)) : activities;

function withActivities(message: ConversationMessage, activities: MessageActivity[] | undefined): ConversationMessage {
  if (activities === message.activities) return message;
  return { ...message, activities };
}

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

function readCatalog(value: unknown): ModelCatalog {
  const record = isPlainObject(value) ? value : {};
  const defaults = isPlainObject(record.defaults) ? (record.defaults as ModelCatalog['defaults']) : {};
  const models = (Array.isArray(record.models) ? record.models : []).filter(
    (model): model is AiModelDefinition => isPlainObject(model) && typeof model.id === 'string' && typeof model.displayName === 'string',
  );
  return { defaults, models: models.map((model) => ({ ...model, capabilities: Array.isArray(model.capabilities) ? model.capabilities.filter((c) => typeof c === 'string') : [] })) };
}

function readKnowledgeBases(value: unknown): AiKnowledgeBase[] {
  const items = isPlainObject(value) && Array.isArray(value.items) ? value.items : [];
  return items.filter((item): item is AiKnowledgeBase => isPlainObject(item) && typeof item.id === 'string');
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

const positionless = (target: ContextTarget | null | undefined): ContextTarget | null => (target && target.kind !== 'position' ? target : null);

export interface AssistantDeps {
  document: { id: string; name: string };
  getController(): AssistantDocumentHost | null;
  reportError: ReportError;
}

/** The store behind one document's assistant; the hook below renders it. */
export class DocumentAssistantStore {
  private state: AssistantState;
  private readonly listeners = new Set<() => void>();
  private readonly deps: () => AssistantDeps;

  private conversationId = createId('conversation');
  private epoch = 0;
  private busy = false;
  private mounted = true;
  private currentRunId: string | null = null;
  private currentAssistantId: string | null = null;
  private indexCache: { documentId: string; index: DocumentContextIndex } | null = null;
  private readonly memory = new ConversationMemory();
  readonly ledger = new ActionLedger();
  private kernel: AgentKernel | null = null;
  private runtime: TurnRuntime | null = null;
  private unsubscribe: (() => void) | null = null;
  private transportInstance: AiStreamTransport | null = null;
  private catalog: ModelCatalog | null = null;
  private catalogLoaded = false;
  private knowledgeLoaded = false;
  private lockedContext: { target: ContextTarget; label: string } | null = null;
  /** The question of the running request until its messages are in the chat; it goes back to the composer when the request ends before. */
  private unplacedQuestion: { epoch: number; text: string } | null = null;

  constructor(deps: () => AssistantDeps) {
    this.deps = deps;
    this.state = {
      open: false,
      phase: 'idle',
      messages: [],
      draft: '',
      error: null,
      models: [],
      selectedModelId: readSelectedModel(),
      modelsLoading: false,
      knowledgeBases: [],
      selectedKnowledgeBaseIds: readSelectedKnowledgeBases(),
      knowledgeLoading: false,
      activeContextLabel: null,
      pendingAction: null,
      latestAction: null,
      focusVersion: 0,
    };
  }

  // --- store plumbing

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly getState = () => this.state;

  private set(patch: Partial<AssistantState>): void {
    if (!this.mounted) return;
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  /** Replaces only the message with this id, and only when it changes. */
  private updateMessage(id: string | null, change: (message: ConversationMessage) => ConversationMessage): void {
    if (id === null) return;
    let changed = false;
    const messages = this.state.messages.map((message) => {
      if (message.id !== id) return message;
      const next = change(message);
      if (next !== message) changed = true;
      return next;
    });
    if (changed) this.set({ messages });
  }

  private updateActivity(messageId: string | null, activityId: string, patch: Partial<MessageActivity>): void {
    this.updateMessage(messageId, (message) => {
      if (!message.activities?.some((a) => a.id === activityId)) return message;
      return { ...message, activities: message.activities.map((a) => (a.id === activityId ? { ...a, ...patch } : a)) };
    });
  }

  private get transport(): AiStreamTransport {
    this.transportInstance ??= new AiStreamTransport();
    return this.transportInstance;
  }

  private alive(epoch: number): boolean {
    return this.mounted && epoch === this.epoch;
  }

  private showError(error: unknown): void {
    this.set({ error: assistantErrorText(error) });
  }

  private endRequest(): void {
    this.busy = false;
    this.currentRunId = null;
    this.currentAssistantId = null;
    this.set({ phase: 'idle' });
  }

  private dropKernel(): void {
    this.unsubscribe?.();
    this.unsubscribe = null;
    this.kernel = null;
    this.runtime = null;
  }

  private cancelAndDropKernel(): void {
    const kernel = this.kernel;
    this.dropKernel();
    if (kernel) kernel.cancel().catch(() => {});
  }

  // --- life of the view

  mount(): void {
    this.mounted = true;
  }

  unmount(): void {
    this.mounted = false;
    this.epoch += 1;
    // The kernel's cancel stops its own run; without one a summary run may be live.
    const runId = this.currentRunId;
    if (!this.kernel && runId !== null) this.transport.cancel(runId).catch(() => {});
    this.indexCache = null;
    this.memory.reset();
    this.ledger.reset();
    this.cancelAndDropKernel();
    this.busy = false;
  }

  documentChanged(): void {
    this.indexCache = null;
    this.memory.reset();
    this.ledger.reset();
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

  // --- choices

  readonly setOpen = (open: boolean) => {
    this.set({ open });
    if (open) this.loadChoices();
  };

  readonly setDraft = (draft: string) => this.set({ draft });

  readonly selectModel = (id: string) => {
    this.set({ selectedModelId: id });
    writeSelectedModel(id);
  };

  readonly toggleKnowledgeBase = (id: string) => {
    const next = toggledKnowledgeBases(this.state.selectedKnowledgeBaseIds, id);
    this.set({ selectedKnowledgeBaseIds: next });
    writeSelectedKnowledgeBases(next);
  };

  readonly clearContext = () => {
    this.lockedContext = null;
    this.set({ activeContextLabel: null });
  };

  /** The two loads the open panel needs, each at most once while the view lives. */
  loadChoices(): void {
    if (!this.state.open || !this.mounted) return;
    if (!this.catalog && !this.catalogLoaded && !this.state.modelsLoading) this.loadCatalog().catch((error) => this.showError(error));
    if (!this.knowledgeLoaded && !this.state.knowledgeLoading) this.loadKnowledgeBases().catch((error) => this.showError(error));
  }

  private async loadCatalog(): Promise<ModelCatalog | null> {
    this.set({ modelsLoading: true });
    try {
      const catalog = readCatalog(await aiApi.getModelCatalog());
      if (!this.mounted) return null;
      this.catalog = catalog;
      const usable = catalog.models.filter(isUsableModel);
      const stored = readSelectedModel();
      const chosen = chooseModel(usable, catalog.defaults.chat, stored !== '' ? stored : this.state.selectedModelId);
      this.set({ models: usable, selectedModelId: chosen });
      writeSelectedModel(chosen);
      return catalog;
    } finally {
      if (this.mounted) {
        this.catalogLoaded = true;
        this.set({ modelsLoading: false });
      }
    }
  }

  private async loadKnowledgeBases(): Promise<void> {
    this.set({ knowledgeLoading: true });
    try {
      const items = readKnowledgeBases(await aiApi.listKnowledgeBases());
      if (!this.mounted) return;
      const kept = keepListedKnowledgeBases(this.state.selectedKnowledgeBaseIds, items.map((item) => item.id));
      this.set({ knowledgeBases: items, selectedKnowledgeBaseIds: kept });
      writeSelectedKnowledgeBases(kept);
    } finally {
      if (this.mounted) {
        this.knowledgeLoaded = true;
        this.set({ knowledgeLoading: false });
      }
    }
  }

  // --- sending

  readonly send = () => {
    const text = this.state.draft.trim();
    if (text === '' || this.busy || this.state.phase !== 'idle') return;
    const host = this.deps().getController();
    if (!host) {
      this.set({ error: NOT_READY_MESSAGE });
      return;
    }
    const live = positionless(host.captureCurrentDocumentTarget());
    const seed: TargetSeed = this.lockedContext
      ? { activeTarget: this.lockedContext.target, targetSource: 'lease', fallbackTarget: live }
      : { activeTarget: live, targetSource: live ? 'live' : null };
    if (this.state.pendingAction) this.dropPending('superseded');
    this.set({ draft: '' });
    void this.runRequest(text, seed);
  };

  readonly runAction = (actionId: string, target: ContextTarget) => {
    this.set({ open: true });
    this.loadChoices();
    if (this.busy || this.state.phase !== 'idle') {
      this.set({ error: BUSY_MESSAGE });
      return;
    }
    this.set({ error: null });
    if (this.state.pendingAction) this.dropPending('target-switched');
    try {
      const host = this.deps().getController();
      if (!host) throw new Error(NOT_READY_MESSAGE);
      const prompt = quickActionPrompt(actionId);
      const context = buildTurnContext(host, prompt ?? '', target, 'context-action');
      const label = context.read.label.replace(/^当前文档 · /, '');
      this.lockedContext = { target, label };
      this.set({ activeContextLabel: label, focusVersion: this.state.focusVersion + 1 });
      if (opensComposer(actionId)) return;
      if (prompt === null) throw new Error(QUICK_ACTION_UNAVAILABLE_MESSAGE);
      void this.runRequest(prompt, { activeTarget: target, targetSource: 'context-action' });
    } catch (error) {
      this.showError(error);
    }
  };

  readonly clearConversation = () => {
    if (this.state.phase !== 'idle' || this.busy) return;
    this.lockedContext = null;
    this.cancelAndDropKernel();
    this.conversationId = createId('conversation');
    this.memory.reset();
    this.ledger.reset();
    this.set({ messages: [], pendingAction: null, latestAction: null, activeContextLabel: null, error: null });
  };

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
    this.lockedContext = null;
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

  private async runRequest(questionText: string, seedIn: TargetSeed): Promise<void> {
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
    const catalog = this.catalog ?? (await this.loadCatalog());
    if (!this.alive(epoch) || !catalog) return;
    const usable = catalog.models.filter(isUsableModel);
    const modelId = chooseModel(usable, catalog.defaults.chat, this.state.selectedModelId);
    if (modelId === '') throw new Error(NO_USABLE_MODEL_MESSAGE);
    if (modelId !== this.state.selectedModelId) this.selectModel(modelId);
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

    const prepared = await this.memory.prepare(
      this.state.messages,
      { recentTokens: budget.recentConversationTokens, summaryTokens: budget.rollingSummaryTokens, actionLedgerTokens: budget.actionLedgerTokens },
      (input) =>
        runMemorySummarizer(
          this.transport,
          {
            conversationId: this.conversationId,
            model: modelId,
            isCurrent: () => this.alive(epoch),
            onRun: (runId) => {
              if (!this.alive(epoch)) return;
              if (runId !== null) {
                this.currentRunId = runId;
                this.set({ phase: 'preparing' });
              } else this.currentRunId = null;
            },
          },
          input,
        ),
      this.ledger.snapshot(),
    );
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
      conversationId: this.conversationId,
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

  private failureReplies(calls: AgentToolCall[], assistantText: string, failure: AgentToolFailure, consecutiveFailures: number): AiChatMessage[] {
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
  private async refreshDocument(host: AssistantDocumentHost, runtime: TurnRuntime, reason: string): Promise<AiChatMessage> {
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

  private settle(kernel: AgentKernel, epoch: number, snapshot: AgentSnapshot): void {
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

  // --- the proposed change

  private propose(approval: ApprovalValue<TurnRuntime>): void {
    const runtime = approval.runtime;
    this.runtime = runtime;
    const input = approval.prepared.input;
    this.ledger.record({ actionId: input.actionId, turnId: runtime.turnContext.turnId, status: 'proposed', summary: input.summary });
    this.set({ pendingAction: buildPendingAction(approval, runtime.assistantId, runtime.turnContext) });
    this.updateMessage(runtime.assistantId, (message) => ({ ...message, text: PROPOSAL_TEXT, state: 'complete' }));
    this.endRequest();
  }

  private dropPending(cause: DropCause): void {
    const pending = this.state.pendingAction;
    if (!pending) return;
    const notes = DROP_NOTES[cause];
    this.ledger.record({ actionId: pending.actionId, turnId: pending.turnContext.turnId, status: 'discarded', summary: pending.summary, detail: notes.detail });
    this.updateMessage(pending.assistantMessageId, (message) => ({ ...message, text: `${message.text}\n\n${notes.note}` }));
    try {
      this.kernel?.discardApproval(notes.kernelText);
    } catch {
      // a kernel that no longer waits has nothing to discard
    }
    this.dropKernel();
    this.set({ pendingAction: null });
  }

  readonly discardPendingAction = () => {
    if (!this.state.pendingAction || this.busy) return;
    this.dropPending('user');
  };

  readonly confirmPendingAction = () => {
    const pending = this.state.pendingAction;
    if (!pending || this.busy || this.state.phase !== 'idle') return;
    void this.confirm(pending);
  };

  private async confirm(pending: PendingAction): Promise<void> {
    const kernel = this.kernel;
    const runtime = this.runtime;
    const waiting = kernel?.getSnapshot().approval as ApprovalValue<TurnRuntime> | null | undefined;
    if (!kernel || !runtime || !waiting || waiting.prepared?.input?.actionId !== pending.actionId) {
      this.set({ error: STALE_PROPOSAL_MESSAGE, pendingAction: null });
      this.dropKernel();
      return;
    }
    const epoch = this.epoch;
    this.busy = true;
    this.currentAssistantId = runtime.assistantId;
    this.set({ error: null, phase: 'validating' });
    const messageId = runtime.assistantId;
    const activity: MessageActivity = { id: createId('agent_activity'), kind: 'apply', label: '正在应用文档修改', state: 'running' };
    this.updateMessage(messageId, (message) => ({ ...message, activities: [...(finishActivities(message.activities) ?? []), activity] }));
    const mark = (label: string, state: MessageActivity['state']) => this.updateActivity(messageId, activity.id, { label, state });

    try {
      const host = this.deps().getController();
      if (!host) throw new Error(NOT_READY_MESSAGE);
      const approval = kernel.beginApprovalResolution() as ApprovalValue<TurnRuntime>;
      let latest: LatestAction;
      try {
        // the panel shows what is going on before the dry run and the apply, which can take long
        await afterNextPaint();
        const repeated = previewCompiledPlan(host, approval.prepared);
        if (repeated.signature !== pending.previewSignature || repeated.signature !== approval.validated.signature) {
          throw new DocumentActionApplicationFailure(SIGNATURE_CHANGED_MESSAGE, 'precondition', true, false);
        }
        this.set({ phase: 'applying' });
        const applied = await applyDocumentActionGivingBack(host, approval.prepared.input, repeated);
        const result = applied.receipt as { actionId: string; summary: string; receipt: { revision: { after: string } } };
        const label = verificationLabel(approval.prepared.input, applied.changedOperationCount);
        latest = {
          actionId: result.actionId,
          summary: result.summary,
          changedOperationCount: applied.changedOperationCount,
          verificationLabel: label,
          revisionAfter: result.receipt.revision.after,
          undone: false,
          assistantMessageId: pending.assistantMessageId,
        };
        this.ledger.record({ actionId: latest.actionId, turnId: pending.turnContext.turnId, status: 'applied', summary: latest.summary, detail: label });
        runtime.writeLanded = true;
        this.set({ latestAction: latest, pendingAction: null });
        mark('已应用文档修改', 'complete');
        if (dropsLockedContext(approval.prepared.input, pending.turnContext.readKind)) this.clearContext();
      } catch (error) {
        await this.afterFailedWrite(kernel, epoch, approval, pending, toApplicationFailure(error), mark);
        return;
      }
      this.settle(kernel, epoch, await kernel.resumeAfterApproval({ kind: 'complete', answer: completionText(latest.summary, latest.verificationLabel) }));
    } catch (error) {
      if (!this.alive(epoch)) return;
      this.updateMessage(messageId, (message) => ({ ...withActivities(message, endActivities(message.activities, '文档修改未完成', 'failed')), state: 'error' }));
      this.dropKernel();
      this.showError(error);
      this.endRequest();
      this.deps().reportError(error, CONTINUE_FAILED_FALLBACK);
    }
  }

  private async afterFailedWrite(
    kernel: AgentKernel,
    epoch: number,
    approval: ApprovalValue<TurnRuntime>,
    pending: PendingAction,
    failure: DocumentActionApplicationFailure,
    mark: (label: string, state: MessageActivity['state']) => void,
  ): Promise<void> {
    const detail = failure.rolledBack ? `${failure.message}；已自动撤销` : failure.message;
    this.ledger.record({ actionId: pending.actionId, turnId: pending.turnContext.turnId, status: 'failed', summary: pending.summary, detail });
    this.set({ pendingAction: null });
    if (!failure.retryable) {
      // Only a failed rollback is final: the unverified write is still in the document.
      const left = failure.stage === 'rollback';
      if (left) this.keepUnverifiedWrite(approval, pending, failure);
      mark(left ? WRITE_LEFT_UNVERIFIED_LABEL : WRITE_NOT_APPLIED_LABEL, 'failed');
      this.settle(kernel, epoch, await kernel.resumeAfterApproval({ kind: 'failed', error: failure }));
      return;
    }
    // Nothing was written: the row says so at once rather than turning into a
    // tick when the re-planned turn ends.
    mark(WRITE_NOT_APPLIED_LABEL, 'failed');
    const replies = this.failureReplies(
      approval.calls,
      approval.assistantText,
      new AgentToolFailure(`document_${failure.stage}_failed`, retryFailureMessage(failure.message, failure.rolledBack)),
      kernel.getSnapshot().consecutiveToolFailures + 1,
    );
    this.updateMessage(approval.runtime.assistantId, (message) => ({ ...message, text: '', state: 'streaming' }));
    this.set({ phase: 'preparing' });
    const host = this.deps().getController();
    if (!host) throw new Error(NOT_READY_MESSAGE);
    const refresh = await this.refreshDocument(host, approval.runtime, applicationFailureRefreshReason(failure.stage, failure.rolledBack));
    if (!this.alive(epoch)) return;
    this.settle(kernel, epoch, await kernel.resumeAfterApproval({ kind: 'continue', messages: [...replies, refresh], failed: true }));
  }

  /**
   * A write whose check and automatic undo both failed is in the document:
   * the message says so in place of the preview's "not yet changed", and the
   * write is offered for undo like any applied change (that undo may fail
   * again and say why).
   */
  private keepUnverifiedWrite(approval: ApprovalValue<TurnRuntime>, pending: PendingAction, failure: DocumentActionApplicationFailure): void {
    approval.runtime.writeLanded = true;
    this.updateMessage(pending.assistantMessageId, (message) => ({ ...message, text: unverifiedChangeText(pending.summary) }));
    const revisionAfter = failure.revisionAfter ?? this.deps().getController()?.extractDocument().revision;
    if (revisionAfter === undefined) return;
    this.set({
      latestAction: {
        actionId: pending.actionId,
        summary: pending.summary,
        changedOperationCount: 0,
        verificationLabel: UNVERIFIED_LABEL,
        revisionAfter,
        undone: false,
        assistantMessageId: pending.assistantMessageId,
      },
    });
  }

  readonly undoLatestAction = () => {
    const latest = this.state.latestAction;
    if (!latest || latest.undone || this.busy || this.state.phase !== 'idle') return;
    this.busy = true;
    this.set({ error: null, phase: 'undoing' });
    void this.undoLatest(latest);
  };

  private async undoLatest(latest: LatestAction): Promise<void> {
    try {
      const host = this.deps().getController();
      if (!host) throw new Error(NOT_READY_MESSAGE);
      await afterNextPaint();
      await undoLatestDocumentActionGivingBack(host, latest.actionId, latest.revisionAfter);
      this.lockedContext = null;
      const owner = this.state.messages.find((message) => message.id === latest.assistantMessageId);
      this.ledger.record({ actionId: latest.actionId, turnId: owner?.turnContext?.turnId ?? 'unknown-turn', status: 'undone', summary: latest.summary });
      this.set({ latestAction: { ...latest, undone: true }, activeContextLabel: null });
      this.updateMessage(latest.assistantMessageId, (message) => ({ ...message, text: `${message.text}\n\n${UNDONE_NOTE}` }));
      const notice: ConversationMessage = { id: createId('assistant'), role: 'assistant', text: `已撤销文档修改：${latest.summary}`, state: 'complete', citations: [] };
      this.set({ messages: [...this.state.messages, notice] });
      this.endRequest();
    } catch (error) {
      this.showError(error);
      this.endRequest();
      this.deps().reportError(error, UNDO_FAILED_FALLBACK);
    }
  }

  /** The object the hook returns, in its documented key order. */
  controller(state: AssistantState): AssistantController {
    return {
      open: state.open,
      phase: state.phase,
      messages: state.messages,
      draft: state.draft,
      error: state.error,
      models: state.models,
      selectedModelId: state.selectedModelId,
      modelsLoading: state.modelsLoading,
      knowledgeBases: state.knowledgeBases,
      selectedKnowledgeBaseIds: state.selectedKnowledgeBaseIds,
      knowledgeLoading: state.knowledgeLoading,
      activeContextLabel: state.activeContextLabel,
      pendingAction: state.pendingAction,
      latestAction: state.latestAction,
      focusVersion: state.focusVersion,
      setOpen: this.setOpen,
      setDraft: this.setDraft,
      selectModel: this.selectModel,
      toggleKnowledgeBase: this.toggleKnowledgeBase,
      clearContext: this.clearContext,
      clearConversation: this.clearConversation,
      send: this.send,
      stop: this.stop,
      runAction: this.runAction,
      confirmPendingAction: this.confirmPendingAction,
      discardPendingAction: this.discardPendingAction,
      undoLatestAction: this.undoLatestAction,
    };
  }
}

/**
 * The assistant of one document view. `getController` gives the view's engine
 * host or null; `reportError` is the workspace's error bar.
 */
export function useDocumentAssistant(document: { id: string; name: string }, getController: () => AssistantDocumentHost | null, reportError: ReportError): AssistantController {
  const deps = useRef<AssistantDeps>({ document, getController, reportError });
  deps.current = { document, getController, reportError };
  const [store] = useState(() => new DocumentAssistantStore(() => deps.current));
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);

  useEffect(() => {
    store.mount();
    store.loadChoices();
    return () => store.unmount();
  }, [store]);

  const documentId = useRef(document.id);
  useEffect(() => {
    if (documentId.current === document.id) return;
    documentId.current = document.id;
    store.documentChanged();
  }, [store, document.id]);

  useEffect(() => {
    if (state.open) store.loadChoices();
  }, [store, state.open]);

  return useMemo(() => store.controller(state), [store, state]);
}
