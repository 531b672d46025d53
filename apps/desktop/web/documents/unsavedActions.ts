// What the host keeps of one document's unsaved changes: every confirmed
// document action applied since the last save, with where the blocks it
// names stood, and every undo of one. A page whose web process ends loses
// its document model; the page that comes back reads the file again and
// applies these once more. The host clears them when the document is saved.
//
// The calls go out in the order things happened (the bridge keeps the order
// of calls). A save's bytes hold what the export took, and a change applied
// or undone while a save runs may or may not be among them: those calls wait
// for the save's end; after a save that wrote, the record can no longer say
// what the document holds beside the file and is given up (an undo the host
// does not hold is how it learns that); after one that failed they go out
// as they were.
import { invoke } from '../shell/ipc';
import type { BlockReference } from '../document-engine';

/** One kept action as the page writes it and reads it back after a reload. */
export interface UnsavedActionRecord {
  action: unknown;
  blocks: BlockReference[];
}

export interface UnsavedActionSend {
  /** `record` null: applied, but not kept (the host then knows its record is not whole). */
  record(sessionId: string, actionId: string, record: UnsavedActionRecord | null): Promise<unknown>;
  undo(sessionId: string, actionId: string): Promise<unknown>;
  restored(sessionId: string, actionIds: string[]): Promise<unknown>;
}

export const hostUnsavedActionSend: UnsavedActionSend = {
  record: (sessionId, actionId, record) => invoke('file_session_record_action', { sessionId, actionId, record }),
  undo: (sessionId, actionId) => invoke('file_session_record_undo', { sessionId, actionId }),
  restored: (sessionId, actionIds) => invoke('file_session_record_restored', { sessionId, actionIds }),
};

type Held = { kind: 'applied'; actionId: string; record: UnsavedActionRecord | null } | { kind: 'undone'; actionId: string };

export class UnsavedActions {
  private held: Held[] | null = null;

  constructor(
    private readonly sessionId: string,
    private readonly send: UnsavedActionSend = hostUnsavedActionSend,
  ) {}

  /** `record` null: the page could not write where the action's blocks stood. */
  applied(actionId: string, record: UnsavedActionRecord | null): void {
    if (this.held) this.held.push({ kind: 'applied', actionId, record });
    else this.sendApplied(actionId, record);
  }

  undone(actionId: string): void {
    if (this.held) this.held.push({ kind: 'undone', actionId });
    else this.sendUndone(actionId);
  }

  /**
   * The page came back and applied the first kept actions again, under these
   * ids: the host's record is what the document holds now. Sent before
   * anything else can be applied.
   */
  restored(actionIds: string[]): void {
    this.send.restored(this.sessionId, actionIds).catch((error: unknown) => {
      console.warn('[vrel] the host did not take the restored changes:', error);
    });
  }

  /** A save begins; the function it returns ends it, told whether the file was written. */
  beginSave(): (written: boolean) => void {
    const held: Held[] = [];
    this.held = held;
    return (written) => {
      if (this.held !== held) return;
      this.held = null;
      if (held.length === 0) return;
      if (written) {
        this.sendUndone(held[0].actionId);
        return;
      }
      for (const step of held) {
        if (step.kind === 'applied') this.sendApplied(step.actionId, step.record);
        else this.sendUndone(step.actionId);
      }
    };
  }

  // A record the host did not take (too large for the bridge, say) is sent
  // again as one not kept, so that a reload says the change is lost rather
  // than bringing the document back without it.
  private sendApplied(actionId: string, record: UnsavedActionRecord | null): void {
    this.send.record(this.sessionId, actionId, record).catch((error: unknown) => {
      console.warn('[vrel] the host did not keep an applied change:', error);
      if (record !== null) this.send.record(this.sessionId, actionId, null).catch(() => {});
    });
  }

  private sendUndone(actionId: string): void {
    this.send.undo(this.sessionId, actionId).catch((error: unknown) => {
      console.warn('[vrel] the host did not take an undo:', error);
    });
  }
}
