// What one conversation of the assistant remembers for its next turns: its
// id, the rolling memory of the earlier turns (summarised by the model when it
// outgrows its budget) and the ledger of the changes it proposed, applied,
// discarded or undid.
import type { ConversationMessage } from './assistantState';
import { ActionLedger, ConversationMemory, runMemorySummarizer, type PreparedMemory } from './conversationMemory';
import { createId } from './ids';
import type { AiStreamTransport } from './streamTransport';
import type { TokenBudget } from './tokenBudget';

/** How the summary run of a turn is made and followed. */
export interface SummaryRun {
  model: string;
  isCurrent: () => boolean;
  onRun: (runId: string | null) => void;
}

export class AssistantMemory {
  conversationId = createId('conversation');
  private readonly memory = new ConversationMemory();
  readonly ledger = new ActionLedger();

  /** Forgets the earlier turns and the ledger; the conversation keeps its id. */
  reset(): void {
    this.memory.reset();
    this.ledger.reset();
  }

  /** A new conversation: a new id and nothing remembered. */
  restart(): void {
    this.conversationId = createId('conversation');
    this.reset();
  }

  /** The memory a turn is given of the chat before it and of the ledger, within the turn's budget. */
  prepare(messages: readonly ConversationMessage[], budget: TokenBudget, transport: AiStreamTransport, run: SummaryRun): Promise<PreparedMemory> {
    return this.memory.prepare(
      messages,
      { recentTokens: budget.recentConversationTokens, summaryTokens: budget.rollingSummaryTokens, actionLedgerTokens: budget.actionLedgerTokens },
      (input) => runMemorySummarizer(transport, { conversationId: this.conversationId, ...run }, input),
      this.ledger.snapshot(),
    );
  }
}
