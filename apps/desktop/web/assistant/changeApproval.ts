// The records and fixed texts of a proposed change: what the panel shows while
// it waits, what the last applied change keeps for its undo, the label that
// says how it was verified, and the notes of each way a proposal is dropped.
import type { CompiledToolPlan, DocumentActionInput, StructureChange } from './toolPlan';
import type { DocumentChangeCard, ValidatedActionPreview } from './documentActionPreview';
import type { AgentToolCall } from './chatTypes';

export interface TurnScope {
  turnId: string;
  documentId: string;
  readKind: string;
  scopeLabel: string;
  scopeSource: string;
  revision: string;
  partial: boolean;
  proposalTargets: ('document' | 'selection' | 'object')[];
}

export interface PendingAction {
  actionId: string;
  summary: string;
  changeCount: number;
  preconditionCount: number;
  changes: DocumentChangeCard[];
  riskReasons: string[];
  structureChanges: StructureChange[];
  input: DocumentActionInput;
  previewSignature: string;
  assistantMessageId: string;
  turnContext: TurnScope;
}

export interface LatestAction {
  actionId: string;
  summary: string;
  changedOperationCount: number;
  verificationLabel: string;
  revisionAfter: string;
  undone: boolean;
  assistantMessageId: string;
}

/** What the tool step hands the kernel when a plan has previewed. */
export interface ApprovalValue<Runtime = unknown> {
  prepared: CompiledToolPlan;
  validated: ValidatedActionPreview;
  runtime: Runtime;
  calls: AgentToolCall[];
  assistantText: string;
}

export const PROPOSAL_TEXT = '已生成本地修改预览。文档尚未改变，请检查下方差异后决定是否应用。';
export const STALE_PROPOSAL_MESSAGE = '修改预览已失效，请重新生成。';
export const SIGNATURE_CHANGED_MESSAGE = '确认前的修改预览与刚才展示的差异不一致，旧预览已失效。';
export const CONTINUE_FAILED_FALLBACK = '无法继续文档修改。';
export const UNDO_FAILED_FALLBACK = '无法撤销文档修改。';
export const UNDONE_NOTE = '这项修改后来已撤销。';
/** The receipt's label of a write that stayed in the document without passing its check. */
export const UNVERIFIED_LABEL = '未通过验证';

/** The message of a write whose check and automatic undo both failed: the change is in the document. */
export function unverifiedChangeText(summary: string): string {
  return `修改仍在文档中，未通过验证：${summary}\n\n自动撤销没有成功，文档已经改变。请检查文档，你可以再次撤销，或在保存前核对。`;
}

export type DropCause = 'user' | 'superseded' | 'target-switched';

export const DROP_NOTES: Readonly<Record<DropCause, { detail: string; note: string; kernelText: string }>> = Object.freeze({
  user: { detail: '用户放弃预览', note: '该修改方案已取消，文档没有变化。', kernelText: '该修改方案已取消，文档没有变化。' },
  superseded: { detail: '被后续请求取代', note: '该方案已被后续请求取代，未应用。', kernelText: '该修改方案已被后续请求取代，文档没有变化。' },
  'target-switched': { detail: '目标已切换', note: '目标已经切换，这个旧方案未应用。', kernelText: '目标已经切换，旧修改方案未应用。' },
});

export function buildPendingAction(approval: ApprovalValue, assistantMessageId: string, turnContext: TurnScope): PendingAction {
  const input = approval.prepared.input;
  return {
    actionId: input.actionId,
    summary: input.summary,
    changeCount: approval.validated.changes.length,
    preconditionCount: input.operations.filter((operation) => operation.op === 'assert').length,
    changes: approval.validated.changes,
    riskReasons: [...approval.prepared.riskReasons],
    structureChanges: [...approval.prepared.structureChanges],
    input,
    previewSignature: approval.validated.signature,
    assistantMessageId,
    turnContext,
  };
}

const filled = (value: unknown): value is string => typeof value === 'string' && value.trim() !== '';
const isRecord = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === 'object' && !Array.isArray(value);

export function verificationLabel(input: DocumentActionInput, changedOperationCount: number): string {
  for (const operation of input.operations) {
    if (operation.op !== 'format.apply' || operation.target.kind !== 'document' || !isRecord(operation.args.inline)) continue;
    const inline = operation.args.inline;
    if (filled(inline.fontFamily)) return `已逐项校验全文正文字体为 ${inline.fontFamily.trim()}`;
    if (isRecord(inline.rFonts) && filled(inline.rFonts.eastAsia)) return `已逐项校验全文正文中文字体为 ${inline.rFonts.eastAsia.trim()}`;
  }
  return `已验证 ${changedOperationCount} 项操作`;
}

export function completionText(summary: string, label: string): string {
  return `已完成文档修改：${summary}\n\n${label}，文档已直接更新。你可以撤销，或保存 DOCX。`;
}

/** What the model is told of a failed write it may plan again. */
export function retryFailureMessage(message: string, rolledBack: boolean): string {
  return [
    message,
    rolledBack ? '客户端已自动撤销本次写入；文档没有保留这次失败修改。' : '客户端没有确认任何写入结果。',
    '请依据当前文档和工具 Schema 重新生成完整方案。若新 Diff 有变化，客户端会再次要求用户确认。',
  ].join(' ');
}

/** Whether a confirmed change ends the lock on its context. */
export function dropsLockedContext(input: DocumentActionInput, readKind: string): boolean {
  if (readKind === 'selection' && input.operations.some((operation) => operation.target.kind === 'context')) return true;
  return input.operations.some((operation) => operation.op === 'tables.delete' || operation.op === 'text.delete');
}
