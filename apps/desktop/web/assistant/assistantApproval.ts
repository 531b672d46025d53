// The change a turn proposes, from its preview to its end: the user confirms
// it (the plan is previewed again and must match what was shown, then applied
// and verified), discards it, or a new request drops it; a confirmed change
// can be undone while it is the document's latest. Every outcome goes into the
// conversation's ledger. The records and texts are in changeApproval.
import type { AgentKernel } from './agentKernel';
import type { AssistantChoices } from './assistantChoices';
import {
  AssistantStorePart,
  NOT_READY_MESSAGE,
  endActivities,
  finishActivities,
  withActivities,
  type AssistantStateStore,
  type ConversationMessage,
  type MessageActivity,
} from './assistantState';
import { WRITE_NOT_APPLIED_LABEL, type AssistantTurn, type TurnRuntime } from './assistantTurn';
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
} from './changeApproval';
import { applicationFailureRefreshReason, type ActionLedger } from './conversationMemory';
import {
  DocumentActionApplicationFailure,
  afterNextPaint,
  applyDocumentActionGivingBack,
  previewCompiledPlan,
  toApplicationFailure,
  undoLatestDocumentActionGivingBack,
} from './documentActionPreview';
import { createId } from './ids';
import { AgentToolFailure } from './toolPlan';

export const WRITE_LEFT_UNVERIFIED_LABEL = '修改仍在文档中，未通过验证';

export class AssistantApproval extends AssistantStorePart {
  constructor(
    stateStore: AssistantStateStore,
    private readonly turn: AssistantTurn,
    private readonly choices: AssistantChoices,
    private readonly ledger: ActionLedger,
  ) {
    super(stateStore);
  }

  propose(approval: ApprovalValue<TurnRuntime>): void {
    const runtime = approval.runtime;
    this.turn.runtime = runtime;
    const input = approval.prepared.input;
    this.ledger.record({ actionId: input.actionId, turnId: runtime.turnContext.turnId, status: 'proposed', summary: input.summary });
    this.set({ pendingAction: buildPendingAction(approval, runtime.assistantId, runtime.turnContext) });
    this.updateMessage(runtime.assistantId, (message) => ({ ...message, text: PROPOSAL_TEXT, state: 'complete' }));
    this.turn.endRequest();
  }

  dropPending(cause: DropCause): void {
    const pending = this.state.pendingAction;
    if (!pending) return;
    const notes = DROP_NOTES[cause];
    this.ledger.record({ actionId: pending.actionId, turnId: pending.turnContext.turnId, status: 'discarded', summary: pending.summary, detail: notes.detail });
    this.updateMessage(pending.assistantMessageId, (message) => ({ ...message, text: `${message.text}\n\n${notes.note}` }));
    try {
      this.turn.kernel?.discardApproval(notes.kernelText);
    } catch {
      // a kernel that no longer waits has nothing to discard
    }
    this.turn.dropKernel();
    this.set({ pendingAction: null });
  }

  readonly discardPendingAction = () => {
    if (!this.state.pendingAction || this.turn.busy) return;
    this.dropPending('user');
  };

  readonly confirmPendingAction = () => {
    const pending = this.state.pendingAction;
    if (!pending || this.turn.busy || this.state.phase !== 'idle') return;
    void this.confirm(pending);
  };

  private async confirm(pending: PendingAction): Promise<void> {
    const kernel = this.turn.kernel;
    const runtime = this.turn.runtime;
    const waiting = kernel?.getSnapshot().approval as ApprovalValue<TurnRuntime> | null | undefined;
    if (!kernel || !runtime || !waiting || waiting.prepared?.input?.actionId !== pending.actionId) {
      this.set({ error: STALE_PROPOSAL_MESSAGE, pendingAction: null });
      this.turn.dropKernel();
      return;
    }
    const epoch = this.turn.epoch;
    this.turn.busy = true;
    this.turn.currentAssistantId = runtime.assistantId;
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
        if (dropsLockedContext(approval.prepared.input, pending.turnContext.readKind)) this.choices.clearContext();
      } catch (error) {
        await this.afterFailedWrite(kernel, epoch, approval, pending, toApplicationFailure(error), mark);
        return;
      }
      this.turn.settle(kernel, epoch, await kernel.resumeAfterApproval({ kind: 'complete', answer: completionText(latest.summary, latest.verificationLabel) }));
    } catch (error) {
      if (!this.turn.alive(epoch)) return;
      this.updateMessage(messageId, (message) => ({ ...withActivities(message, endActivities(message.activities, '文档修改未完成', 'failed')), state: 'error' }));
      this.turn.dropKernel();
      this.showError(error);
      this.turn.endRequest();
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
      this.turn.settle(kernel, epoch, await kernel.resumeAfterApproval({ kind: 'failed', error: failure }));
      return;
    }
    // Nothing was written: the row says so at once rather than turning into a
    // tick when the re-planned turn ends.
    mark(WRITE_NOT_APPLIED_LABEL, 'failed');
    const replies = this.turn.failureReplies(
      approval.calls,
      approval.assistantText,
      new AgentToolFailure(`document_${failure.stage}_failed`, retryFailureMessage(failure.message, failure.rolledBack)),
      kernel.getSnapshot().consecutiveToolFailures + 1,
    );
    this.updateMessage(approval.runtime.assistantId, (message) => ({ ...message, text: '', state: 'streaming' }));
    this.set({ phase: 'preparing' });
    const host = this.deps().getController();
    if (!host) throw new Error(NOT_READY_MESSAGE);
    const refresh = await this.turn.refreshDocument(host, approval.runtime, applicationFailureRefreshReason(failure.stage, failure.rolledBack));
    if (!this.turn.alive(epoch)) return;
    this.turn.settle(kernel, epoch, await kernel.resumeAfterApproval({ kind: 'continue', messages: [...replies, refresh], failed: true }));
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
    if (!latest || latest.undone || this.turn.busy || this.state.phase !== 'idle') return;
    this.turn.busy = true;
    this.set({ error: null, phase: 'undoing' });
    void this.undoLatest(latest);
  };

  private async undoLatest(latest: LatestAction): Promise<void> {
    try {
      const host = this.deps().getController();
      if (!host) throw new Error(NOT_READY_MESSAGE);
      await afterNextPaint();
      await undoLatestDocumentActionGivingBack(host, latest.actionId, latest.revisionAfter);
      this.choices.lockedContext = null;
      const owner = this.state.messages.find((message) => message.id === latest.assistantMessageId);
      this.ledger.record({ actionId: latest.actionId, turnId: owner?.turnContext?.turnId ?? 'unknown-turn', status: 'undone', summary: latest.summary });
      this.set({ latestAction: { ...latest, undone: true }, activeContextLabel: null });
      this.updateMessage(latest.assistantMessageId, (message) => ({ ...message, text: `${message.text}\n\n${UNDONE_NOTE}` }));
      const notice: ConversationMessage = { id: createId('assistant'), role: 'assistant', text: `已撤销文档修改：${latest.summary}`, state: 'complete', citations: [] };
      this.set({ messages: [...this.state.messages, notice] });
      this.turn.endRequest();
    } catch (error) {
      this.showError(error);
      this.turn.endRequest();
      this.deps().reportError(error, UNDO_FAILED_FALLBACK);
    }
  }
}
