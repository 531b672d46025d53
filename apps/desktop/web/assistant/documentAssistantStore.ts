// The store behind one open document's assistant, made of its parts: the
// choices (model, knowledge bases, locked context), the conversation's memory
// and ledger, the turn, and the approval of the change a turn proposes. The
// actions the panel calls are here; those that cross parts are written here.
import { AssistantApproval } from './assistantApproval';
import { AssistantChoices } from './assistantChoices';
import { AssistantMemory } from './assistantMemory';
import { AssistantStateStore, AssistantStorePart, NOT_READY_MESSAGE, type AssistantController, type AssistantDeps, type AssistantState } from './assistantState';
import { AssistantTurn, positionless, type TargetSeed } from './assistantTurn';
import { QUICK_ACTION_UNAVAILABLE_MESSAGE, opensComposer, quickActionPrompt } from './prompts';
import { buildTurnContext, type ContextTarget } from './turnContext';

export const BUSY_MESSAGE = '文档助手正在处理请求，请先等待或停止当前生成。';

/** The store behind one document's assistant; its hook renders it. */
export class DocumentAssistantStore extends AssistantStorePart {
  private readonly choices = new AssistantChoices(this.stateStore);
  private readonly memory = new AssistantMemory();
  private readonly turn: AssistantTurn = new AssistantTurn(this.stateStore, this.choices, this.memory, (approval) => this.approval.propose(approval));
  private readonly approval = new AssistantApproval(this.stateStore, this.turn, this.choices, this.memory.ledger);
  readonly ledger = this.memory.ledger;

  constructor(deps: () => AssistantDeps) {
    super(new AssistantStateStore(deps));
  }

  // --- store plumbing

  readonly subscribe = this.stateStore.subscribe;

  readonly getState = this.stateStore.getState;

  // --- life of the view

  mount(): void {
    this.stateStore.mounted = true;
  }

  unmount(): void {
    this.stateStore.mounted = false;
    this.turn.unmount();
  }

  documentChanged(): void {
    this.turn.documentChanged();
  }

  // --- choices

  readonly setOpen = this.choices.setOpen;

  readonly setDraft = (draft: string) => this.set({ draft });

  readonly selectModel = this.choices.selectModel;

  readonly toggleKnowledgeBase = this.choices.toggleKnowledgeBase;

  readonly clearContext = this.choices.clearContext;

  /** The two loads the open panel needs, each at most once while the view lives. */
  loadChoices(): void {
    this.choices.loadChoices();
  }

  // --- sending

  readonly send = () => {
    const text = this.state.draft.trim();
    if (text === '' || this.turn.busy || this.state.phase !== 'idle') return;
    const host = this.deps().getController();
    if (!host) {
      this.set({ error: NOT_READY_MESSAGE });
      return;
    }
    const live = positionless(host.captureCurrentDocumentTarget());
    const seed: TargetSeed = this.choices.lockedContext
      ? { activeTarget: this.choices.lockedContext.target, targetSource: 'lease', fallbackTarget: live }
      : { activeTarget: live, targetSource: live ? 'live' : null };
    if (this.state.pendingAction) this.approval.dropPending('superseded');
    this.set({ draft: '' });
    void this.turn.runRequest(text, seed);
  };

  readonly runAction = (actionId: string, target: ContextTarget) => {
    this.set({ open: true });
    this.choices.loadChoices();
    if (this.turn.busy || this.state.phase !== 'idle') {
      this.set({ error: BUSY_MESSAGE });
      return;
    }
    this.set({ error: null });
    if (this.state.pendingAction) this.approval.dropPending('target-switched');
    try {
      const host = this.deps().getController();
      if (!host) throw new Error(NOT_READY_MESSAGE);
      const prompt = quickActionPrompt(actionId);
      const context = buildTurnContext(host, prompt ?? '', target, 'context-action');
      const label = context.read.label.replace(/^当前文档 · /, '');
      this.choices.lockedContext = { target, label };
      this.set({ activeContextLabel: label, focusVersion: this.state.focusVersion + 1 });
      if (opensComposer(actionId)) return;
      if (prompt === null) throw new Error(QUICK_ACTION_UNAVAILABLE_MESSAGE);
      void this.turn.runRequest(prompt, { activeTarget: target, targetSource: 'context-action' });
    } catch (error) {
      this.showError(error);
    }
  };

  readonly clearConversation = () => {
    if (this.state.phase !== 'idle' || this.turn.busy) return;
    this.choices.lockedContext = null;
    this.turn.cancelAndDropKernel();
    this.memory.restart();
    this.set({ messages: [], pendingAction: null, latestAction: null, activeContextLabel: null, error: null });
  };

  readonly stop = this.turn.stop;

  // --- the proposed change

  readonly discardPendingAction = this.approval.discardPendingAction;

  readonly confirmPendingAction = this.approval.confirmPendingAction;

  readonly undoLatestAction = this.approval.undoLatestAction;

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
