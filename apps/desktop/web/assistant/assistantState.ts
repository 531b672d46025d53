// The state the assistant panel reads, kept outside React in one small store
// that every part of the document assistant writes through: the choices, the
// turn, the approval of its change. Each write tells the listeners at once, so
// the long asynchronous request always reads the current values; once the view
// is gone, nothing is written.
import type { AiKnowledgeSearchItem } from './aiApi';
import type { LatestAction, PendingAction, TurnScope } from './changeApproval';
import { readSelectedKnowledgeBases, readSelectedModel } from './conversationMemory';
import type { DocumentActionHost } from './documentActionPreview';
import type { BudgetModel } from './tokenBudget';
import type { ContextTarget, TurnContextController } from './turnContext';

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

export function assistantErrorText(error: unknown): string {
  if (error !== null && typeof error === 'object' && typeof (error as { message?: unknown }).message === 'string') return (error as { message: string }).message;
  if (typeof error === 'string') return error;
  return 'AI 请求失败，请重试。';
}

export const LIVE = new Set(['running', 'adjusting']);

export const finishActivities = (activities: MessageActivity[] | undefined) =>
  activities?.some((a) => LIVE.has(a.state)) ? activities.map((a) => (LIVE.has(a.state) ? { ...a, state: 'complete' as const, label: a.label.replace('正在', '已') } : a)) : activities;
export const endActivities = (activities: MessageActivity[] | undefined, label: string, state: 'complete' | 'failed') =>
  activities?.some((a) => LIVE.has(a.state)) ? activities.map((a) => (LIVE.has(a.state) ? { ...a, label, state } : a)) : activities;

export function withActivities(message: ConversationMessage, activities: MessageActivity[] | undefined): ConversationMessage {
  if (activities === message.activities) return message;
  return { ...message, activities };
}

export interface AssistantDeps {
  document: { id: string; name: string };
  getController(): AssistantDocumentHost | null;
  reportError: ReportError;
}

/** The one state of a document's assistant and the listeners told of each change. */
export class AssistantStateStore {
  private state: AssistantState;
  private readonly listeners = new Set<() => void>();
  readonly deps: () => AssistantDeps;
  /** False once the view is gone: nothing is written after that. */
  mounted = true;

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

  readonly subscribe = (listener: () => void) => {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  };

  readonly getState = () => this.state;

  set(patch: Partial<AssistantState>): void {
    if (!this.mounted) return;
    this.state = { ...this.state, ...patch };
    for (const listener of [...this.listeners]) listener();
  }

  /** Replaces only the message with this id, and only when it changes. */
  updateMessage(id: string | null, change: (message: ConversationMessage) => ConversationMessage): void {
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

  updateActivity(messageId: string | null, activityId: string, patch: Partial<MessageActivity>): void {
    this.updateMessage(messageId, (message) => {
      if (!message.activities?.some((a) => a.id === activityId)) return message;
      return { ...message, activities: message.activities.map((a) => (a.id === activityId ? { ...a, ...patch } : a)) };
    });
  }

  showError(error: unknown): void {
    this.set({ error: assistantErrorText(error) });
  }
}

/**
 * A part of the assistant's store: it reads and writes the one state of the
 * document's assistant through these, as every other part does.
 */
export abstract class AssistantStorePart {
  constructor(protected readonly stateStore: AssistantStateStore) {}

  protected get state(): AssistantState {
    return this.stateStore.getState();
  }

  protected get mounted(): boolean {
    return this.stateStore.mounted;
  }

  protected deps(): AssistantDeps {
    return this.stateStore.deps();
  }

  protected set(patch: Partial<AssistantState>): void {
    this.stateStore.set(patch);
  }

  protected updateMessage(id: string | null, change: (message: ConversationMessage) => ConversationMessage): void {
    this.stateStore.updateMessage(id, change);
  }

  protected updateActivity(messageId: string | null, activityId: string, patch: Partial<MessageActivity>): void {
    this.stateStore.updateActivity(messageId, activityId, patch);
  }

  protected showError(error: unknown): void {
    this.stateStore.showError(error);
  }
}
