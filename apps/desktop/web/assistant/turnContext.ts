// The turn's frozen context, built before anything is sent to the model: what it
// reads (document evidence and the active object), what this turn's actions may
// target, and where the active object came from. Synchronous; every failure is
// an error with a complete message and nothing half built.
import type { ContextEntity, TableSnapshotValidation, TextTarget } from '../document-engine/types';
import type { TableSnapshot } from '../document-engine/tableSnapshot';
import type { ContextTarget } from '../documents/SuperDocController.types';
import { DocumentContextIndex, type BlockActionTarget, type DocumentExtraction, type ExtractedBlockInput } from './documentContextIndex';
import { ACTIVE_OBJECT_CHARACTER_LIMIT } from './hostLimits';
import { DEFAULT_TRUNCATION_MARKER, truncateToTokens } from './tokenBudget';

export const DEFAULT_DOCUMENT_TOKENS = 12_000;
export const DEFAULT_ACTIVE_TARGET_TOKENS = 8_000;
export const DEFAULT_KNOWLEDGE_QUERY_TOKENS = 700;
export const DEFAULT_KNOWLEDGE_TOKENS = 4_000;
/** A widened write scope holds up to twice the default document allowance. */
export const WIDENED_LITERAL_TEXT_TOKENS = 2 * DEFAULT_DOCUMENT_TOKENS;

// --- what the assistant reads of the engine

// The document view's context targets and the engine's table snapshots, as
// the engine host hands them out.
export type { ContextTarget, TableSnapshot };

export interface ExtractedComment {
  entityId: string;
  status: string;
  text?: string;
  anchoredText?: string;
  blockId?: string;
  author?: string;
}

export interface ExtractedTrackedChange {
  entityId: string;
  type: string;
  blockIds?: readonly string[];
  excerpt?: string;
  author?: string;
  date?: string;
}

export interface ContextExtraction extends DocumentExtraction {
  blocks: readonly ExtractedBlockInput[];
  comments?: readonly ExtractedComment[];
  trackedChanges?: readonly ExtractedTrackedChange[];
}

export type MaterializedEntity =
  | { kind: 'image'; revision: string; imageKind: string; alt: string; title: string | null; width: number | null; height: number | null; source: { kind: 'dataUrl'; dataUrl: string; mimeType: string; byteLength: number } | { kind: 'unavailable'; reason: string } }
  | { kind: 'math'; revision: string; display: string; linearText: string; ommlJson: unknown }
  | { kind: 'contentControl'; revision: string; id: string; info: Record<string, unknown> }
  | { kind: string; revision?: string; [field: string]: unknown };

/** The parts of the engine host the turn context uses. */
export interface TurnContextController {
  extractDocument(): ContextExtraction;
  materializeEntity(entity: ContextEntity): MaterializedEntity;
  getTargetTableSnapshot(target: ContextTarget): TableSnapshot | null;
  validateTableSnapshot(snapshot: TableSnapshot): Pick<TableSnapshotValidation, 'valid' | 'reason'>;
}

// --- the context

export type TargetSource = 'lease' | 'live' | 'context-action' | (string & {});

export interface ContextResolution {
  source: string;
  targetSource: string | null;
  reason: string;
}

export interface SelectionStructureBlock {
  index: number;
  blockId: string;
  nodeType: string;
  selectedText: string;
  fullBlockSelected: boolean;
}

export interface SelectionStructure {
  blockCount: number;
  blocks: SelectionStructureBlock[];
}

export type TurnBinding = { kind: 'selection'; target: Record<string, unknown> } | { kind: 'block'; nodeType: 'table' | 'tableCell'; nodeId: string };

export interface TurnContext {
  read: {
    kind: string;
    label: string;
    content: string;
    revision: string;
    partial: boolean;
    image?: { dataUrl: string; mimeType: string; byteLength: number };
  };
  write: {
    label: string;
    revision: string;
    binding?: TurnBinding;
    selectionStructure?: SelectionStructure;
    actionScope: { document: boolean; blockTargets: BlockActionTarget[]; literalText: string };
  };
  resolution: ContextResolution;
}

const DOCUMENT_RESOLUTION: ContextResolution = { source: 'agent-document', targetSource: null, reason: '当前文档可用，未检测到活动对象' };

export function resolveContextSource(activeTarget: ContextTarget | null | undefined, targetSource: TargetSource | null | undefined): ContextResolution {
  if (!activeTarget || activeTarget.kind === 'position' || !targetSource) return { ...DOCUMENT_RESOLUTION };
  if (targetSource === 'context-action') return { source: 'context-action', targetSource: 'context-action', reason: '右键菜单提供了活动对象；当前文档同时保持可用' };
  if (targetSource === 'lease') return { source: 'agent-document-lease-target', targetSource: 'lease', reason: '当前文档和用户锁定的对象同时可用' };
  return { source: 'agent-document-live-target', targetSource, reason: '当前文档和发送时的实时选区同时可用' };
}

const TABLE_SCOPE_LABELS: Readonly<Record<string, string>> = { row: '表格行', column: '表格列', cell: '单元格', cells: '单元格区域' };

function cutWithoutMarker(text: string, budget: number): string {
  return truncateToTokens(text, budget, '').text;
}

function cutObject(text: string, budget: number): { text: string; partial: boolean } {
  const cut = truncateToTokens(text, budget, DEFAULT_TRUNCATION_MARKER, ACTIVE_OBJECT_CHARACTER_LIMIT);
  return { text: cut.text, partial: cut.partial };
}

/** JSON indented by two spaces, or the fixed note for a value that cannot be written. */
export function structuredJson(value: unknown): string {
  try {
    const text = JSON.stringify(value, null, 2);
    return typeof text === 'string' ? text : '（结构化内容无法序列化）';
  } catch {
    return '（结构化内容无法序列化）';
  }
}

function present(value: unknown): value is string | number {
  return (typeof value === 'string' && value !== '') || (typeof value === 'number' && Number.isFinite(value));
}

function targetKey(target: BlockActionTarget): string {
  return `${target.nodeType}\u0000${target.nodeId}`;
}

function mergeTargets(...lists: readonly BlockActionTarget[][]): BlockActionTarget[] {
  const seen = new Set<string>();
  const merged: BlockActionTarget[] = [];
  for (const list of lists) {
    for (const target of list) {
      const key = targetKey(target);
      if (seen.has(key)) continue;
      seen.add(key);
      merged.push(target);
    }
  }
  return merged;
}

function joinNonEmpty(parts: readonly string[]): string {
  return parts.filter((part) => part !== '').join('\n');
}

const EMPTY_SCOPE = () => ({ document: false, blockTargets: [] as BlockActionTarget[], literalText: '' });

export interface DocumentContextOptions {
  index?: DocumentContextIndex;
  tokenBudget?: number;
  resolution?: ContextResolution;
}

export function buildDocumentContext(controller: TurnContextController, question: string, options: DocumentContextOptions = {}): TurnContext {
  const extraction = controller.extractDocument();
  const index = options.index ?? new DocumentContextIndex(extraction);
  if (index.revision !== extraction.revision) throw new Error('文档索引与当前修订不一致，请重新建立上下文。');
  const allowance = options.tokenBudget ?? DEFAULT_DOCUMENT_TOKENS;
  const evidence = index.getInitialEvidence(question, allowance);
  const label = evidence.partial ? '当前文档（相关内容）' : '当前文档';
  const literalText = cutWithoutMarker(
    index
      .getBlocks(evidence.blockIds)
      .map((block) => block.text)
      .join('\n'),
    allowance,
  );
  return {
    read: { kind: 'document', label, content: evidence.content, revision: extraction.revision, partial: evidence.partial },
    write: { label, revision: extraction.revision, actionScope: { document: true, blockTargets: index.getActionTargets(evidence.blockIds), literalText } },
    resolution: options.resolution ?? { ...DOCUMENT_RESOLUTION },
  };
}

export function freezeSelectionStructure(extraction: ContextExtraction, textTarget: Pick<TextTarget, 'segments'> | null | undefined): SelectionStructure | null {
  const segments = Array.isArray(textTarget?.segments) ? textTarget.segments : [];
  if (segments.length === 0) throw new Error('SuperDoc 返回了空的文字选区结构。');
  const blocks = new Map<string, ExtractedBlockInput>();
  for (const block of extraction.blocks) {
    if (blocks.has(block.nodeId)) throw new Error(`文档中存在重复的文本块标识：${block.nodeId}，无法安全冻结选区结构。`);
    blocks.set(block.nodeId, block);
  }
  const used = new Set<string>();
  const result: SelectionStructureBlock[] = [];
  for (let i = 0; i < segments.length; i += 1) {
    const segment = segments[i];
    const n = i + 1;
    if (used.has(segment.blockId)) throw new Error('当前选区在同一文本块内包含多个不连续片段，暂不能安全执行结构化改写。');
    used.add(segment.blockId);
    const block = blocks.get(segment.blockId);
    if (!block) {
      if (segments.length === 1) return null;
      throw new Error('无法从当前文档快照中读取跨段落选区结构，请重新选择正文后再试。');
    }
    const start = segment.range?.start;
    const end = segment.range?.end;
    if (!Number.isSafeInteger(start) || !Number.isSafeInteger(end) || start < 0 || start > end || end > block.text.length) {
      throw new Error(`选区中的第 ${n} 个文本块范围已经失效，请重新选择。`);
    }
    result.push({ index: n, blockId: segment.blockId, nodeType: block.type, selectedText: block.text.slice(start, end), fullBlockSelected: start === 0 && end === block.text.length });
  }
  return { blockCount: result.length, blocks: result };
}

function objectContext(
  kind: string,
  label: string,
  content: { text: string; partial: boolean },
  revision: string,
  resolution: ContextResolution,
  write: Partial<TurnContext['write']> = {},
  image?: TurnContext['read']['image'],
): TurnContext {
  const read: TurnContext['read'] = { kind, label, content: content.text, revision, partial: content.partial };
  if (image) read.image = image;
  const writeSide: TurnContext['write'] = { label, revision } as TurnContext['write'];
  if (write.binding) writeSide.binding = write.binding;
  if (write.selectionStructure) writeSide.selectionStructure = write.selectionStructure;
  writeSide.actionScope = write.actionScope ?? EMPTY_SCOPE();
  return { read, write: writeSide, resolution };
}

export function buildTableContext(controller: TurnContextController, target: ContextTarget, budget: number, resolution: ContextResolution): TurnContext {
  const snapshot = controller.getTargetTableSnapshot(target);
  if (!snapshot) throw new Error('无法读取这个表格的结构，请重新选择。');
  if (!controller.validateTableSnapshot(snapshot)?.valid) throw new Error('表格已经发生变化，请重新选择后再使用 AI。');
  const tableTarget: BlockActionTarget = { kind: 'block', nodeType: 'table', nodeId: snapshot.table.nodeId };
  if (target.kind === 'tableCell') {
    const cell = snapshot.cells.find((candidate) => candidate.cell.nodeId === target.entity.id);
    if (!cell) throw new Error('无法在当前表格中定位这个单元格。');
    const lines = [
      `表格 ID：${snapshot.table.nodeId}`,
      `单元格 ID：${cell.cell.nodeId}`,
      `位置：第 ${cell.rowIndex + 1} 行，第 ${cell.gridColumnStart + 1} 列`,
      `跨行：${cell.rowSpan}；跨列：${cell.columnSpan}`,
      `文字：\n${cell.text}`,
      `结构化内容：\n${structuredJson(cell.content)}`,
    ];
    return objectContext('tableCell', '单元格', cutObject(lines.join('\n'), budget), snapshot.revision, resolution, {
      binding: { kind: 'block', nodeType: 'tableCell', nodeId: cell.cell.nodeId },
      actionScope: { document: false, blockTargets: [tableTarget, { kind: 'block', nodeType: 'tableCell', nodeId: cell.cell.nodeId }], literalText: cutWithoutMarker(cell.text, budget) },
    });
  }
  const selection = target.kind === 'tableSelection';
  const scope = selection ? String(target.target?.scope ?? '') : '';
  const cells = selection ? snapshot.cells.filter((cell) => cell.selected) : [...snapshot.cells];
  const tsv = selection ? (snapshot.selectionTsv ?? snapshot.selectionText ?? snapshot.tsv) : snapshot.tsv;
  const lines = [
    `表格 ID：${snapshot.table.nodeId}`,
    selection && scope !== '' ? `选择范围：${scope}` : '',
    `表格尺寸：${snapshot.rowCount} 行 × ${snapshot.columnCount} 列`,
    tsv ? `表格内容（TSV）：\n${tsv}` : '',
    `结构化单元格：\n${structuredJson(cells.map((cell) => ({ rowIndex: cell.rowIndex, columnIndex: cell.gridColumnStart, rowSpan: cell.rowSpan, columnSpan: cell.columnSpan, text: cell.text, content: cell.content, nestedTables: cell.nestedTables })))}`,
  ].filter((line) => line !== '');
  const label = selection ? (TABLE_SCOPE_LABELS[scope] ?? '表格') : '表格';
  return objectContext('table', label, cutObject(lines.join('\n'), budget), snapshot.revision, resolution, {
    binding: { kind: 'block', nodeType: 'table', nodeId: snapshot.table.nodeId },
    actionScope: {
      document: false,
      blockTargets: mergeTargets([tableTarget], cells.map((cell): BlockActionTarget => ({ kind: 'block', nodeType: 'tableCell', nodeId: cell.cell.nodeId }))),
      literalText: cutWithoutMarker(cells.map((cell) => cell.text).join('\n'), budget),
    },
  });
}

const SUPPORTED_IMAGE_TYPES = ['image/png', 'image/jpeg', 'image/webp'];

export interface ActiveTargetOptions {
  tokenBudget?: number;
  resolution?: ContextResolution;
}

export function buildActiveTargetContext(controller: TurnContextController, target: ContextTarget, options: ActiveTargetOptions = {}): TurnContext {
  const budget = options.tokenBudget ?? DEFAULT_ACTIVE_TARGET_TOKENS;
  const resolution = options.resolution ?? { ...DOCUMENT_RESOLUTION };
  switch (target.kind) {
    case 'selection': {
      const extraction = controller.extractDocument();
      const structure = freezeSelectionStructure(extraction, target.textTarget);
      const content = cutObject(String(target.quotedText ?? ''), budget);
      return objectContext('selection', '已选文字', content, extraction.revision, resolution, {
        binding: { kind: 'selection', target: { ...target.target } },
        selectionStructure: structure ?? undefined,
        actionScope: { document: false, blockTargets: [], literalText: content.text },
      });
    }
    case 'comment': {
      const extraction = controller.extractDocument();
      const comment = (extraction.comments ?? []).find((candidate) => candidate.entityId === target.entity.id);
      if (!comment) throw new Error('这条批注已发生变化，请重新选择。');
      const lines = [
        present(comment.text) ? `批注：${comment.text}` : '',
        present(comment.anchoredText) ? `锚定文字：${comment.anchoredText}` : '',
        present(comment.author) ? `作者：${comment.author}` : '',
        `状态：${comment.status ?? ''}`,
      ];
      return objectContext('comment', '批注', cutObject(joinNonEmpty(lines), budget), extraction.revision, resolution);
    }
    case 'trackedChange': {
      const extraction = controller.extractDocument();
      const change = (extraction.trackedChanges ?? []).find((candidate) => candidate.entityId === target.entity.id);
      if (!change) throw new Error('这项修订已发生变化，请重新选择。');
      const ids = new Set(change.blockIds ?? []);
      const related = extraction.blocks
        .filter((block) => ids.has(block.nodeId) && block.text !== '')
        .map((block) => block.text)
        .join('\n');
      const lines = [
        `类型：${change.type ?? ''}`,
        present(change.author) ? `作者：${change.author}` : '',
        present(change.date) ? `时间：${change.date}` : '',
        present(change.excerpt) ? `摘要：${change.excerpt}` : '',
        related !== '' ? `相关正文：\n${related}` : '',
      ];
      return objectContext('revision', '修订内容', cutObject(joinNonEmpty(lines), budget), extraction.revision, resolution);
    }
    case 'image': {
      const image = controller.materializeEntity(target.entity);
      if (!image || image.kind !== 'image') throw new Error('SuperDoc 返回了不匹配的图片对象。');
      const details = image as Extract<MaterializedEntity, { kind: 'image'; imageKind: string }>;
      const source = details.source;
      if (!source || source.kind !== 'dataUrl') {
        throw new Error(source && 'reason' in source && source.reason === 'missing-source' ? '这张图片没有可读取的内嵌数据。' : '这张图片的格式暂不支持视觉模型；不会上传或猜测其他对象。');
      }
      // Only an inline image of a type the vision models take is ever uploaded.
      if (!SUPPORTED_IMAGE_TYPES.includes(source.mimeType) || typeof source.dataUrl !== 'string' || !source.dataUrl.startsWith(`data:${source.mimeType};base64,`)) {
        throw new Error('这张图片的格式暂不支持视觉模型；不会上传或猜测其他对象。');
      }
      const known = (value: unknown) => typeof value === 'number' && Number.isFinite(value);
      const lines = [
        present(details.alt) ? `替代文字：${details.alt}` : '',
        present(details.title) ? `标题：${details.title}` : '',
        known(details.width) && known(details.height) ? `尺寸：${details.width} × ${details.height}` : '',
        `位置类型：${details.imageKind ?? ''}`,
      ];
      return objectContext('image', '图片', { text: joinNonEmpty(lines), partial: false }, String(image.revision), resolution, {}, { dataUrl: source.dataUrl, mimeType: source.mimeType, byteLength: source.byteLength });
    }
    case 'math': {
      const formula = controller.materializeEntity(target.entity);
      if (!formula || formula.kind !== 'math') throw new Error('SuperDoc 返回了不匹配的公式对象。');
      const details = formula as Extract<MaterializedEntity, { kind: 'math'; display: string }>;
      const lines = [
        details.display === 'block' ? '显示方式：独立公式' : '显示方式：行内公式',
        present(details.linearText) ? `线性文本：${details.linearText}` : '线性文本：未提供',
        `原始 OMML：\n${structuredJson(details.ommlJson)}`,
      ];
      return objectContext('math', '公式', cutObject(lines.join('\n'), budget), String(formula.revision), resolution);
    }
    case 'contentControl': {
      const control = controller.materializeEntity(target.entity);
      if (!control || control.kind !== 'contentControl') throw new Error('SuperDoc 返回了不匹配的内容控件。');
      const info = ((control as { info?: Record<string, unknown> }).info ?? {}) as Record<string, unknown>;
      const lines = [
        present(info.controlType) ? `类型：${info.controlType}` : '',
        present(info.lockMode) ? `锁定：${info.lockMode}` : '',
        present(info.text) ? `内容：\n${info.text}` : '',
        info.properties !== undefined && info.properties !== null ? `属性：\n${structuredJson(info.properties)}` : '',
        info.binding !== undefined && info.binding !== null ? `数据绑定：\n${structuredJson(info.binding)}` : '',
      ];
      return objectContext('contentControl', '内容控件', cutObject(joinNonEmpty(lines), budget), String(control.revision), resolution);
    }
    case 'table':
    case 'tableSelection':
    case 'tableCell':
      return buildTableContext(controller, target, budget, resolution);
    default:
      throw new Error('这个对象的 AI 能力尚未接入。');
  }
}

/** The label escaped for a double-quoted tag attribute. */
export function escapeAttribute(text: string): string {
  return text.replace(/&/g, '&amp;').replace(/"/g, '&quot;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

export interface TurnContextOptions {
  index?: DocumentContextIndex;
  documentTokenBudget?: number;
  activeTargetTokenBudget?: number;
}

export function buildTurnContext(controller: TurnContextController, question: string, activeTarget: ContextTarget | null | undefined, targetSource: TargetSource | null | undefined, options: TurnContextOptions = {}): TurnContext {
  const resolution = resolveContextSource(activeTarget, targetSource);
  const documentBudget = options.documentTokenBudget ?? DEFAULT_DOCUMENT_TOKENS;
  const objectBudget = options.activeTargetTokenBudget ?? DEFAULT_ACTIVE_TARGET_TOKENS;
  const documentContext = buildDocumentContext(controller, question, { index: options.index, tokenBudget: documentBudget, resolution });
  if (!activeTarget || activeTarget.kind === 'position') return documentContext;
  const object = buildActiveTargetContext(controller, activeTarget, { tokenBudget: objectBudget, resolution });
  if (object.read.revision !== documentContext.read.revision) throw new Error('文档在上下文冻结期间发生了变化，请重新发送。');
  const content = [
    `<active_target kind="${object.read.kind}" label="${escapeAttribute(object.read.label)}">`,
    object.read.content,
    '</active_target>',
    '',
    `<document_reference partial="${documentContext.read.partial ? 'true' : 'false'}">`,
    documentContext.read.content,
    '</document_reference>',
  ].join('\n');
  const read: TurnContext['read'] = {
    kind: object.read.kind,
    label: `当前文档 · ${object.read.label}`,
    content,
    revision: documentContext.read.revision,
    partial: documentContext.read.partial || object.read.partial,
  };
  if (object.read.image) read.image = object.read.image;
  const write: TurnContext['write'] = { label: `全文正文或${object.write.label}`, revision: documentContext.write.revision } as TurnContext['write'];
  if (object.write.binding) write.binding = object.write.binding;
  if (object.write.selectionStructure) write.selectionStructure = object.write.selectionStructure;
  write.actionScope = {
    document: true,
    blockTargets: mergeTargets(object.write.actionScope.blockTargets, documentContext.write.actionScope.blockTargets),
    literalText: cutWithoutMarker(joinNonEmpty([object.write.actionScope.literalText, documentContext.write.actionScope.literalText]), documentBudget + objectBudget),
  };
  return { read, write, resolution };
}

export function extendWriteScope(context: TurnContext, index: DocumentContextIndex, blockIds: readonly string[]): TurnContext {
  if (context.write.revision !== index.revision) throw new Error('文档读取结果与当前修改上下文的修订不一致。');
  const disclosed = index
    .getBlocks(blockIds)
    .map((block) => block.text)
    .join('\n');
  return {
    ...context,
    write: {
      ...context.write,
      actionScope: {
        ...context.write.actionScope,
        blockTargets: mergeTargets(context.write.actionScope.blockTargets, index.getActionTargets(blockIds)),
        literalText: cutWithoutMarker(joinNonEmpty([context.write.actionScope.literalText, disclosed]), WIDENED_LITERAL_TEXT_TOKENS),
      },
    },
  };
}
