// Applying a document's unsaved actions again after the page came back: the
// host kept every confirmed action applied since the last save, each with
// where the blocks it names stood; the document, read again from its file,
// gets them once more in order, each through the same preview, check, apply
// and proof as when the user confirmed it. The first one that does not go
// through ends the replay: those after it were made on top of it.
import { applyDocumentActionWithVerification, checkDocumentActionPreview, documentActionErrorMessage, type DocumentActionHost } from './documentActionPreview';
import type { DocumentActionInput } from './toolPlan';

/** What the replay uses of the document's engine host; none of it records the actions again. */
export interface ReplayHost extends DocumentActionHost {
  /** The action naming its blocks by the ids they have now, expecting the current revision. */
  retargetAction(action: unknown, references: unknown): unknown;
}

export interface ReplayOutcome {
  /** The ids the replayed actions were applied under, oldest first. */
  appliedIds: string[];
  /** Why the first action that did not go through failed; null when all did. */
  failure: string | null;
}

const isRecord = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === 'object' && !Array.isArray(value);

function replayOne(host: ReplayHost, kept: unknown): string {
  if (!isRecord(kept) || !isRecord(kept.action)) throw new Error('保存的修改记录无效。');
  const action = host.retargetAction(kept.action, kept.blocks) as DocumentActionInput;
  const confirmed = checkDocumentActionPreview(action, host.previewDocumentActions(action));
  const applied = applyDocumentActionWithVerification(host, action, confirmed);
  const actionId = applied.receipt.actionId;
  if (typeof actionId !== 'string' || actionId === '') throw new Error('SuperDoc 没有返回修改标识。');
  return actionId;
}

export function replayUnsavedActions(host: ReplayHost, actions: readonly unknown[]): ReplayOutcome {
  const appliedIds: string[] = [];
  for (const kept of actions) {
    try {
      appliedIds.push(replayOne(host, kept));
    } catch (error) {
      return { appliedIds, failure: documentActionErrorMessage(error) };
    }
  }
  return { appliedIds, failure: null };
}
