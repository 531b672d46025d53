// Between a compiled plan and the document: the engine's dry run checked
// against the plan and turned into the change cards the user confirms, the
// apply whose receipt must agree with the confirmed preview (undone at once
// when it does not), and the check of an undo answer. Nothing the engine
// returns is trusted before it has been compared with what was asked.
import type { DocumentActionInput, DocumentActionOperation, ParsedTarget, StructureChange } from './toolPlan';

type Rec = Record<string, unknown>;
const isRecord = (value: unknown): value is Rec => value !== null && typeof value === 'object' && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === 'string';
const isSafeCount = (value: unknown, minimum: number): value is number => typeof value === 'number' && Number.isSafeInteger(value) && value >= minimum;

export const DOCUMENT_ACTION_OPERATION_LABELS: Readonly<Record<string, string>> = Object.freeze({
  assert: '校验修改前提',
  'text.rewrite': '替换文字',
  'text.insert': '插入文字',
  'text.delete': '删除文字',
  'format.apply': '调整格式',
  'create.paragraph': '新建段落',
  'create.heading': '新建标题',
  'create.table': '新建表格',
  'tables.delete': '删除表格',
  'tables.clearContents': '清空表格内容',
  'tables.move': '移动表格',
  'tables.split': '拆分表格',
  'tables.convertFromText': '文字转换为表格',
  'tables.convertToText': '表格转换为文字',
  'tables.setLayout': '调整表格布局',
  'tables.insertRow': '插入表格行',
  'tables.deleteRow': '删除表格行',
  'tables.setRowHeight': '调整行高',
  'tables.distributeRows': '平均分布行高',
  'tables.setRowOptions': '调整表格行选项',
  'tables.insertColumn': '插入表格列',
  'tables.deleteColumn': '删除表格列',
  'tables.setColumnWidth': '调整列宽',
  'tables.distributeColumns': '平均分布列宽',
  'tables.insertCell': '插入单元格',
  'tables.deleteCell': '删除单元格',
  'tables.mergeCells': '合并单元格',
  'tables.unmergeCells': '取消合并单元格',
  'tables.splitCell': '拆分单元格',
  'tables.setCellProperties': '调整单元格属性',
  'tables.sort': '排序表格',
  'tables.setAltText': '修改表格替代文字',
  'tables.setStyle': '应用表格样式',
  'tables.clearStyle': '清除表格样式',
  'tables.setStyleOption': '调整表格样式选项',
  'tables.setBorder': '设置表格边框',
  'tables.clearBorder': '清除表格边框',
  'tables.applyBorderPreset': '应用表格边框预设',
  'tables.setShading': '设置表格底纹',
  'tables.clearShading': '清除表格底纹',
  'tables.setTablePadding': '调整表格内边距',
  'tables.setCellPadding': '调整单元格内边距',
  'tables.setCellSpacing': '调整单元格间距',
  'tables.clearCellSpacing': '清除单元格间距',
  'structural.insert': '插入结构化内容',
  'structural.replace': '替换结构化内容',
});

export interface DocumentChangeHunk {
  id: string;
  target: string;
  before: string;
  after: string;
}

export interface DocumentChangeParameter {
  path: string;
  value: string;
}

export type DocumentChangeKind = 'replace' | 'insert' | 'delete' | 'format' | 'table' | 'structure' | 'create';

export interface DocumentChangeCard {
  id: string;
  operationId: string;
  op: string;
  kind: DocumentChangeKind;
  label: string;
  target: string;
  matchCount: number;
  hunks: DocumentChangeHunk[];
  contextText: string[];
  parameters: DocumentChangeParameter[];
  structure?: { mode: string; beforeBlockCount: number; afterBlockCount: number; changed: boolean };
}

export interface ValidatedActionPreview {
  /** The engine's dry run as received. */
  preview: unknown;
  changes: DocumentChangeCard[];
  signature: string;
}

export type ApplicationStage = 'precondition' | 'apply' | 'verification' | 'rollback';

export class DocumentActionApplicationFailure extends Error {
  readonly stage: ApplicationStage;
  readonly retryable: boolean;
  readonly rolledBack: boolean;
  /** The revision a write that stayed in the document left behind, as the engine reported it; null when nothing stayed or it was not said. */
  readonly revisionAfter: string | null;

  constructor(message: string, stage: ApplicationStage, retryable: boolean, rolledBack: boolean, revisionAfter: string | null = null) {
    super(message);
    this.name = 'DocumentActionApplicationFailure';
    this.stage = stage;
    this.retryable = retryable;
    this.rolledBack = rolledBack;
    this.revisionAfter = revisionAfter;
  }
}

export function isApplicationFailure(error: unknown): error is DocumentActionApplicationFailure {
  return error instanceof Error && error.name === 'DocumentActionApplicationFailure' && isText((error as { stage?: unknown }).stage);
}

export function documentActionErrorMessage(error: unknown): string {
  if (error instanceof Error && error.message.trim() !== '') return error.message;
  if (isText(error) && error.trim() !== '') return error;
  return '文档操作失败。';
}

export function toApplicationFailure(error: unknown): DocumentActionApplicationFailure {
  if (isApplicationFailure(error)) return error;
  return new DocumentActionApplicationFailure(documentActionErrorMessage(error), 'precondition', true, false);
}

/** What of the engine host the preview, apply and undo use. */
export interface DocumentActionHost {
  previewDocumentActions(action: unknown): unknown;
  applyDocumentActions(action: unknown): unknown;
  undoDocumentAction(request: { actionId: string; expectedRevision: string }): unknown;
  /** As `applyDocumentActions`, giving the page back while a long change is applied. */
  applyDocumentActionsGivingBack?(action: unknown): Promise<unknown>;
  /** As `undoDocumentAction`, giving the page back while a long change is undone. */
  undoDocumentActionGivingBack?(request: { actionId: string; expectedRevision: string }): Promise<unknown>;
}

const fail = (message: string): never => {
  throw new Error(message);
};

export const stepIdOf = (actionId: string, position: number, operationId: string) => `${actionId}:${position}:${operationId}`;

// --- target labels

interface Resolution {
  label: string;
  text: string;
}

const textLabel = (blockId: unknown) => `文字 · ${isText(blockId) ? blockId : String(blockId ?? '')}`;

function bodyLabel(resolution: Rec): string {
  let label = '全文正文';
  if (typeof resolution.blockCount === 'number') label += ` · ${resolution.blockCount} 个文本块`;
  if (typeof resolution.textLength === 'number') label += ` · ${resolution.textLength} 个字符`;
  return label;
}

function selectionLabel(resolution: Rec): string {
  const target = isRecord(resolution.selectionTarget) ? resolution.selectionTarget : null;
  const start = target && isRecord(target.start) ? target.start.blockId : undefined;
  const end = target && isRecord(target.end) ? target.end.blockId : undefined;
  if (isText(start) && isText(end)) return start === end ? `选区 · ${start}` : `选区 · ${start} → ${end}`;
  return '当前冻结选区';
}

const resolutionText = (value: Rec) => (isText(value.text) ? value.text : '');

// A format card shows the text it formats as context. The text of a long
// document's whole body runs to megabytes, which the panel took seconds to
// lay out: each context text is shown up to this many characters, its
// length already stands in the card's target.
const CONTEXT_EXCERPT_CHARS = 200;

/** `text` up to the excerpt's length, cut between characters and marked as cut. */
export function contextExcerpt(text: string): string {
  if (text.length <= CONTEXT_EXCERPT_CHARS) return text;
  let end = CONTEXT_EXCERPT_CHARS;
  const last = text.charCodeAt(end - 1);
  if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  return `${text.slice(0, end)}…`;
}

/** The resolutions of a text-domain step, in the order the engine lists them. */
function resolutionsOf(data: Rec): Resolution[] {
  if (data.domain !== 'text') return [];
  const out: Resolution[] = [];
  for (const item of Array.isArray(data.resolutions) ? data.resolutions : []) {
    if (!isRecord(item)) continue;
    out.push({ label: textLabel(isRecord(item.target) ? item.target.blockId : undefined), text: resolutionText(item) });
  }
  for (const item of Array.isArray(data.spanResolutions) ? data.spanResolutions : []) {
    if (!isRecord(item)) continue;
    const targets = Array.isArray(item.targets) ? item.targets : [];
    out.push({ label: targets.map((target) => textLabel(isRecord(target) ? target.blockId : undefined)).join(' → '), text: resolutionText(item) });
  }
  for (const item of Array.isArray(data.selectionResolutions) ? data.selectionResolutions : []) {
    if (!isRecord(item)) continue;
    out.push({ label: item.scope === 'story' ? bodyLabel(item) : selectionLabel(item), text: resolutionText(item) });
  }
  return out;
}

export function planTargetLabel(target: ParsedTarget | Rec): string {
  const t = target as Rec;
  switch (t.kind) {
    case 'context':
      return '当前冻结选区';
    case 'document':
      return '全文正文';
    case 'block':
      return `${String(t.nodeType)} · ${String(t.nodeId)}`;
    case 'text': {
      const quoted = `“${String(t.pattern)}”`;
      if (t.occurrence === 'all') return `全部匹配 · ${quoted}`;
      if (t.occurrence === 'first') return `首个匹配 · ${quoted}`;
      return `唯一匹配 · ${quoted}`;
    }
    default:
      return '';
  }
}

// --- parameters

const compareKeys = (a: string, b: string) => a.localeCompare(b);
const MAX_PARAMETER_DEPTH = 64;

function flattenValue(path: string, value: unknown, depth: number, out: DocumentChangeParameter[]): void {
  if (value === null || value === undefined) out.push({ path, value: 'null' });
  else if (typeof value === 'boolean') out.push({ path, value: value ? 'true' : 'false' });
  else if (typeof value === 'number' || typeof value === 'string') out.push({ path, value: String(value) });
  else if (Array.isArray(value)) out.push({ path, value: JSON.stringify(value, null, 2) });
  else if (isRecord(value)) {
    const keys = Object.keys(value).sort(compareKeys);
    // the plan's arguments are bounded in depth already; past the bound they show as JSON
    if (keys.length === 0) out.push({ path, value: '{}' });
    else if (depth >= MAX_PARAMETER_DEPTH) out.push({ path, value: JSON.stringify(value) });
    else for (const key of keys) flattenValue(`${path}.${key}`, value[key], depth + 1, out);
  } else out.push({ path, value: String(value) });
}

export function flattenParameters(args: unknown): DocumentChangeParameter[] {
  const out: DocumentChangeParameter[] = [];
  if (!isRecord(args)) return out;
  for (const key of Object.keys(args).sort(compareKeys)) flattenValue(key, args[key], 1, out);
  return out;
}

// --- cards

const TEXT_OPERATIONS = new Set(['text.rewrite', 'text.insert', 'text.delete', 'format.apply']);

function kindOf(op: string): DocumentChangeKind {
  if (op === 'text.rewrite') return 'replace';
  if (op === 'text.insert') return 'insert';
  if (op === 'text.delete') return 'delete';
  if (op === 'format.apply') return 'format';
  if (op === 'create.table' || op.startsWith('tables.')) return 'table';
  if (op.startsWith('structural.')) return 'structure';
  return 'create';
}

function rewriteAfter(args: Rec): string {
  const replacement = isRecord(args.replacement) ? args.replacement : null;
  if (!replacement) return '';
  if (isText(replacement.text)) return replacement.text;
  if (Array.isArray(replacement.blocks)) return replacement.blocks.map((block) => (isRecord(block) && isText(block.text) ? block.text : '')).join('\n\n');
  return '';
}

function hunksOf(operation: DocumentActionOperation, position: number, resolutions: Resolution[]): DocumentChangeHunk[] {
  const args = isRecord(operation.args) ? operation.args : {};
  const { op } = operation;
  if (op === 'create.paragraph' || op === 'create.heading') {
    return [{ id: `hunk_${position}_1`, target: planTargetLabel(operation.target), before: '', after: isText(args.text) ? args.text : '' }];
  }
  if (op !== 'text.rewrite' && op !== 'text.insert' && op !== 'text.delete') return [];
  return resolutions.map((resolution, i) => {
    let after = '';
    if (op === 'text.rewrite') after = rewriteAfter(args);
    else if (op === 'text.insert') {
      const content = isRecord(args.content) && isText(args.content.text) ? args.content.text : '';
      after = args.position === 'before' ? content + resolution.text : resolution.text + content;
    }
    return { id: `hunk_${position}_${i + 1}`, target: resolution.label, before: resolution.text, after };
  });
}

function cardTarget(operation: DocumentActionOperation, data: Rec, resolutions: Resolution[]): string {
  if (data.domain === 'table' && operation.op !== 'create.table') return `表格 · ${String(data.tableId)}`;
  if (resolutions.length === 1) return resolutions[0].label;
  if (resolutions.length > 1) return `${resolutions[0].label} 等 ${resolutions.length} 处`;
  return planTargetLabel(operation.target);
}

function checkDomain(operation: DocumentActionOperation, data: Rec, matchCount: number, resolutions: Resolution[]): void {
  const { op, id } = operation;
  if (TEXT_OPERATIONS.has(op)) {
    if (data.domain !== 'text') fail(`操作 ${id} 缺少精确文字预览。`);
    if (resolutions.length !== matchCount) fail(`操作 ${id} 的文字预览数量与实际命中数不一致。`);
  } else if (op === 'create.paragraph' || op === 'create.heading') {
    if (data.domain !== 'text') fail(`操作 ${id} 缺少新建内容预览。`);
  } else if (op === 'create.table') {
    if (data.domain !== 'table') fail(`操作 ${id} 缺少新建表格预览。`);
  } else if (op.startsWith('tables.')) {
    if (data.domain !== 'table' || !isText(data.tableId) || data.tableId === '' || data.tableId === '(dry-run)') fail(`操作 ${id} 缺少精确表格标识。`);
  } else if (op.startsWith('structural.')) {
    if (data.domain !== 'structural') fail(`操作 ${id} 缺少结构化预览。`);
  }
}

function checkStructureChanges(action: DocumentActionInput, structureChanges: readonly StructureChange[]): void {
  const seen = new Set<string>();
  for (const change of structureChanges) {
    const operation = isRecord(change) ? action.operations.find((candidate) => candidate.id === change.operationId) : undefined;
    if (!operation || operation.op !== 'text.rewrite' || seen.has(operation.id) || !isSafeCount(change.beforeBlockCount, 1) || !isSafeCount(change.afterBlockCount, 1)) {
      fail('修改预览包含无效的段落结构信息。');
    }
    seen.add(operation!.id);
  }
}

/** The dry run checked against the plan, first failure first; the cards and their signature. */
export function checkDocumentActionPreview(action: DocumentActionInput, enginePreview: unknown, structureChanges: readonly StructureChange[] = []): ValidatedActionPreview {
  const preview = isRecord(enginePreview) ? enginePreview : {};
  if (preview.valid !== true) {
    const messages = (Array.isArray(preview.failures) ? preview.failures : [])
      .map((failure) => (isRecord(failure) && isText(failure.message) ? failure.message : ''))
      .filter((message) => message !== '');
    fail(messages.length > 0 ? messages.join('；') : '文档操作未通过 SuperDoc 预览校验，文档没有变化。');
  }
  if (preview.evaluatedRevision !== action.expectedRevision) fail('修改预览使用了不同的文档版本，请重新生成。');
  const steps = Array.isArray(preview.steps) ? preview.steps : [];
  if (steps.length !== action.operations.length) fail('修改预览与 AI 计划的操作数量不一致。');
  const byId = new Map<string, Rec>();
  for (const step of steps) {
    const stepId = isRecord(step) ? step.stepId : undefined;
    if (!isText(stepId) || stepId === '' || byId.has(stepId)) fail('修改预览包含缺失或重复的步骤标识。');
    byId.set(stepId as string, step as Rec);
  }
  checkStructureChanges(action, structureChanges);

  const changes: DocumentChangeCard[] = [];
  action.operations.forEach((operation, index) => {
    const position = index + 1;
    const step = byId.get(stepIdOf(action.actionId, position, operation.id));
    if (!step || step.op !== operation.op) fail(`修改预览中的第 ${position} 项与 AI 计划不一致。`);
    const matchCount = step!.matchCount;
    if (!isSafeCount(matchCount, 0)) fail(`修改预览中的第 ${position} 项返回了无效命中数。`);
    const data = isRecord(step!.data) ? step!.data : {};
    if (operation.op === 'assert') {
      if (step!.effect !== 'assert_passed') fail(`修改前提 ${operation.id} 未通过。`);
      if (data.domain !== 'assert') fail(`修改前提 ${operation.id} 缺少结构化校验结果。`);
      return;
    }
    const count = matchCount as number;
    if (step!.effect !== 'changed' || count < 1) fail(`操作 ${operation.id} 不会实际改变文档。`);
    const resolutions = resolutionsOf(data);
    checkDomain(operation, data, count, resolutions);
    const card: DocumentChangeCard = {
      id: `change_${position}_${operation.id}`,
      operationId: operation.id,
      op: operation.op,
      kind: kindOf(operation.op),
      label: DOCUMENT_ACTION_OPERATION_LABELS[operation.op] ?? operation.op,
      target: cardTarget(operation, data, resolutions),
      matchCount: count,
      hunks: hunksOf(operation, position, resolutions),
      contextText: operation.op === 'format.apply' ? resolutions.map((resolution) => resolution.text).filter((text) => text !== '').map(contextExcerpt) : [],
      parameters: flattenParameters(operation.args),
    };
    const structure = operation.op === 'text.rewrite' ? structureChanges.find((change) => change.operationId === operation.id) : undefined;
    if (structure) {
      card.structure = { mode: structure.mode, beforeBlockCount: structure.beforeBlockCount, afterBlockCount: structure.afterBlockCount, changed: structure.beforeBlockCount !== structure.afterBlockCount };
    }
    changes.push(card);
  });
  if (changes.length === 0) fail('修改预览没有包含任何实际变化。');
  return { preview: enginePreview, changes, signature: JSON.stringify({ revision: preview.evaluatedRevision, changes }) };
}

/** The host's dry run of a compiled plan, then its check. */
export function previewCompiledPlan(host: Pick<DocumentActionHost, 'previewDocumentActions'>, plan: { input: DocumentActionInput; structureChanges: readonly StructureChange[] }): ValidatedActionPreview {
  return checkDocumentActionPreview(plan.input, host.previewDocumentActions(plan.input), plan.structureChanges);
}

// --- receipt and undo

function compactJson(value: unknown): string | null {
  try {
    return JSON.stringify(value ?? null);
  } catch {
    return null;
  }
}

function stepsById(steps: unknown, count: number): Map<string, Rec> | null {
  if (!Array.isArray(steps) || steps.length !== count) return null;
  const byId = new Map<string, Rec>();
  for (const step of steps) {
    const stepId = isRecord(step) ? step.stepId : undefined;
    if (!isText(stepId) || byId.has(stepId)) return null;
    byId.set(stepId, step as Rec);
  }
  return byId;
}

const hasTrackedIds = (step: Rec) => Array.isArray(step.trackedChangeIds) ? step.trackedChangeIds.length > 0 : step.trackedChangeIds !== undefined && step.trackedChangeIds !== null;

/** The apply result compared with the confirmed preview, step by step; the number of changed operations. */
export function checkDocumentActionReceipt(action: DocumentActionInput, confirmed: ValidatedActionPreview, applyResult: unknown): number {
  const result = isRecord(applyResult) ? applyResult : {};
  const operations = action.operations;
  if (result.actionId !== action.actionId || result.summary !== action.summary || result.operationCount !== operations.length) fail('SuperDoc 返回的修改回执与已确认计划不一致。');
  const mutations = operations.filter((operation) => operation.op !== 'assert').length;
  if (result.changedOperationCount !== mutations) fail('SuperDoc 回执中的实际修改数量不正确。');
  const receipt = isRecord(result.receipt) ? result.receipt : {};
  const revision = isRecord(receipt.revision) ? receipt.revision : {};
  if (revision.before !== action.expectedRevision || revision.after === action.expectedRevision || !isText(revision.after)) fail('SuperDoc 没有产生可验证的新文档版本。');
  if (Array.isArray(receipt.trackedChanges) ? receipt.trackedChanges.length > 0 : receipt.trackedChanges !== undefined && receipt.trackedChanges !== null) {
    fail('直接修改意外产生了 Word 修订记录。');
  }
  const previewRecord = isRecord(confirmed.preview) ? confirmed.preview : {};
  const applied = stepsById(receipt.steps, operations.length);
  const previewed = stepsById(previewRecord.steps, operations.length);
  if (!applied || !previewed) fail('SuperDoc 修改回执包含缺失或重复的步骤。');
  operations.forEach((operation, index) => {
    const position = index + 1;
    const stepId = stepIdOf(action.actionId, position, operation.id);
    const expected = operation.op === 'assert' ? 'assert_passed' : 'changed';
    const got = applied!.get(stepId);
    const shown = previewed!.get(stepId);
    if (
      !got ||
      !shown ||
      got.op !== operation.op ||
      shown.op !== operation.op ||
      got.effect !== expected ||
      shown.effect !== expected ||
      !isSafeCount(got.matchCount, 0) ||
      got.matchCount !== shown.matchCount ||
      (operation.op !== 'assert' && (got.matchCount as number) < 1) ||
      hasTrackedIds(got)
    ) {
      fail(`SuperDoc 未确认第 ${position} 项修改已生效。`);
    }
    const gotData = isRecord(got!.data) ? got!.data : {};
    const shownData = isRecord(shown!.data) ? shown!.data : {};
    if (gotData.domain !== shownData.domain) fail(`操作 ${operation.id} 的应用结果类型与确认预览不一致。`);
    if (gotData.domain === 'structural') return;
    if (operation.op === 'create.table' && gotData.domain === 'table') {
      if (!isText(gotData.tableId) || gotData.tableId === '' || gotData.tableId === '(dry-run)') fail(`操作 ${operation.id} 没有返回真实的新表格标识。`);
      return;
    }
    const a = compactJson(got!.data);
    if (a === null || a !== compactJson(shown!.data)) fail(`操作 ${operation.id} 的应用结果与确认预览不一致。`);
  });
  return result.changedOperationCount as number;
}

export function checkUndoReceipt(expectedRevision: string, answer: unknown): void {
  const record = isRecord(answer) ? answer : {};
  if (record.noop === true) fail('SuperDoc 没有撤销任何文档变化。');
  const revision = isRecord(record.revision) ? record.revision : {};
  if (revision.before !== expectedRevision || revision.after === revision.before || revision.after === undefined) fail('SuperDoc 返回了无法验证的撤销回执。');
}

export interface VerifiedApplication {
  receipt: Rec;
  changedOperationCount: number;
}

/** Applies a confirmed action and proves it; a write that does not verify is undone before this returns. */
export function applyDocumentActionWithVerification(host: DocumentActionHost, action: DocumentActionInput, confirmed: ValidatedActionPreview): VerifiedApplication {
  let result: unknown;
  try {
    result = host.applyDocumentActions(action);
  } catch (error) {
    throw new DocumentActionApplicationFailure(documentActionErrorMessage(error), 'apply', true, false);
  }
  return verifiedApplication(host, action, confirmed, result);
}

/** Resolves once the page has painted what was set before it (a frame, then a turn of the event loop). */
export function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => {
    const turn = () => setTimeout(resolve, 0);
    if (typeof requestAnimationFrame === 'function') requestAnimationFrame(turn);
    else turn();
  });
}

/** As `applyDocumentActionWithVerification`, with the page given back while a long change is applied (where the host can). */
export async function applyDocumentActionGivingBack(host: DocumentActionHost, action: DocumentActionInput, confirmed: ValidatedActionPreview): Promise<VerifiedApplication> {
  if (!host.applyDocumentActionsGivingBack) return applyDocumentActionWithVerification(host, action, confirmed);
  let result: unknown;
  try {
    result = await host.applyDocumentActionsGivingBack(action);
  } catch (error) {
    throw new DocumentActionApplicationFailure(documentActionErrorMessage(error), 'apply', true, false);
  }
  return verifiedApplication(host, action, confirmed, result);
}

function verifiedApplication(host: DocumentActionHost, action: DocumentActionInput, confirmed: ValidatedActionPreview, result: unknown): VerifiedApplication {
  try {
    const changedOperationCount = checkDocumentActionReceipt(action, confirmed, result);
    return { receipt: result as Rec, changedOperationCount };
  } catch (verification) {
    const verificationMessage = documentActionErrorMessage(verification);
    const receipt = isRecord(result) && isRecord(result.receipt) ? result.receipt : {};
    const revisionAfter = isRecord(receipt.revision) ? receipt.revision.after : undefined;
    const after = isText(revisionAfter) ? revisionAfter : '';
    try {
      checkUndoReceipt(after, host.undoDocumentAction({ actionId: action.actionId, expectedRevision: after }));
    } catch (undo) {
      throw new DocumentActionApplicationFailure(`${verificationMessage} 自动撤销失败：${documentActionErrorMessage(undo)}`, 'rollback', false, false, after === '' ? null : after);
    }
    throw new DocumentActionApplicationFailure(verificationMessage, 'verification', true, true);
  }
}

/** The user's undo of the latest applied action, checked against the revision after its apply. */
export function undoLatestDocumentAction(host: Pick<DocumentActionHost, 'undoDocumentAction'>, actionId: string, revisionAfter: string): void {
  checkUndoReceipt(revisionAfter, host.undoDocumentAction({ actionId, expectedRevision: revisionAfter }));
}

/** As `undoLatestDocumentAction`, with the page given back while a long change is undone (where the host can). */
export async function undoLatestDocumentActionGivingBack(host: Pick<DocumentActionHost, 'undoDocumentAction' | 'undoDocumentActionGivingBack'>, actionId: string, revisionAfter: string): Promise<void> {
  if (!host.undoDocumentActionGivingBack) return undoLatestDocumentAction(host, actionId, revisionAfter);
  checkUndoReceipt(revisionAfter, await host.undoDocumentActionGivingBack({ actionId, expectedRevision: revisionAfter }));
}
