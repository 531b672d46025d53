// Turns the mutation tool calls of one model round into one all-or-nothing
// document action, and any failure into the replies that tell the model which
// call failed, where and why.
import type { AgentToolCall, AiChatMessage } from './chatTypes';
import { isPlainObject } from './chatTypes';
import { MAX_ACTION_SUMMARY_LENGTH, MAX_TEXT_PATTERN_LENGTH, TABLE_TOOL_NAME } from './assistantConstants';
import {
  checkDocumentActionOperation,
  findOperation,
  findTool,
  type BlockTarget,
  type DocumentActionBinding,
  type DocumentActionScope,
  type DocumentActionToolEntry,
  type DocumentActionToolRegistry,
} from './documentActionTools';
import { prefixWithinUnits } from './hostLimits';
import { echoToolCalls } from './readTools';

export type ParsedTarget =
  | { kind: 'context' }
  | { kind: 'document'; scope: 'body' }
  | BlockTarget
  | { kind: 'text'; pattern: string; occurrence: 'first' | 'exactlyOne' | 'all'; caseSensitive?: boolean; wholeWord?: boolean };

export interface DocumentActionOperation {
  id: string;
  op: string;
  target: ParsedTarget;
  args: Record<string, unknown>;
}

export interface DocumentActionInput {
  schemaVersion: string;
  actionId: string;
  summary: string;
  expectedRevision: string;
  boundTarget?: DocumentActionBinding;
  operations: DocumentActionOperation[];
}

export interface StructureChange {
  operationId: string;
  mode: 'preserve-blocks' | 'reshape-blocks';
  beforeBlockCount: number;
  afterBlockCount: number;
}

export interface CompiledToolPlan {
  input: DocumentActionInput;
  riskReasons: string[];
  structureChanges: StructureChange[];
}

export interface CompileOptions {
  revision: string;
  boundTarget?: DocumentActionBinding | null;
  selectionStructure?: { blockCount: number } | null;
  scope: DocumentActionScope;
  createActionId: () => string;
  registry: DocumentActionToolRegistry;
}

export class AgentToolFailure extends Error {
  readonly code: string;
  readonly path: string | null;
  readonly toolCallId: string | null;

  constructor(code: string, message: string, path: string | null = null, toolCallId: string | null = null) {
    super(message);
    this.name = 'AgentToolFailure';
    this.code = code;
    this.path = path;
    this.toolCallId = toolCallId;
  }
}

export function toAgentToolFailure(error: unknown, defaultCode = 'tool_validation_error'): AgentToolFailure {
  if (error instanceof AgentToolFailure) return error;
  let message = '工具调用未通过本地验证。';
  if (error instanceof Error && error.message) message = error.message;
  else if (typeof error === 'string' && error) message = error;
  return new AgentToolFailure(defaultCode, message);
}

const MAX_OPERATION_ARGS_CHARACTERS = 100_000;
const MAX_PLAN_ARGS_CHARACTERS = 400_000;
const MAX_PRECONDITIONS = 20;
const MAX_ARGUMENT_DEPTH = 64;
const OCCURRENCES = ['first', 'exactlyOne', 'all'] as const;
const STRUCTURE_MODES = ['preserve-blocks', 'reshape-blocks'] as const;

const unknownKeys = (value: Record<string, unknown>, allowed: readonly string[]) => Object.keys(value).filter((key) => !allowed.includes(key));

/** Refuses values nested past the bound before anything recursive walks them. */
function nestedWithin(value: unknown, limit: number): boolean {
  const stack: [unknown, number][] = [[value, 0]];
  while (stack.length > 0) {
    const [item, depth] = stack.pop()!;
    if (item === null || typeof item !== 'object') continue;
    if (depth >= limit) return false;
    for (const child of Object.values(item)) stack.push([child, depth + 1]);
  }
  return true;
}

function parseArguments(value: unknown): Record<string, unknown> {
  let parsed = value;
  if (typeof value === 'string') {
    try {
      parsed = JSON.parse(value);
    } catch {
      throw new Error('AI 返回了无法解析的工具参数。');
    }
    if (!isPlainObject(parsed)) throw new Error('AI 工具参数必须是 JSON 对象。');
  } else if (!isPlainObject(parsed)) throw new Error('AI 工具参数必须是对象。');
  if (!nestedWithin(parsed, MAX_ARGUMENT_DEPTH)) throw new Error('AI 工具参数嵌套层级超过安全限制。');
  return parsed;
}

function requiredText(value: unknown, maxLength: number, message: string): string {
  if (typeof value !== 'string' || value.length > maxLength || !value.trim()) throw new Error(message);
  return value.trim();
}

function jsonCopy(value: Record<string, unknown>): Record<string, unknown> {
  try {
    return JSON.parse(JSON.stringify(value)) as Record<string, unknown>;
  } catch {
    throw new Error('AI 操作参数必须是可序列化的 JSON 对象。');
  }
}

function parseTarget(value: unknown, n: number): ParsedTarget {
  if (!isPlainObject(value)) throw new Error(`第 ${n} 个操作缺少有效目标。`);
  const kind = requiredText(value.kind, 32, `第 ${n} 个操作缺少目标类型。`);
  const only = (allowed: readonly string[]) => {
    const extra = unknownKeys(value, allowed);
    if (extra.length > 0) throw new Error(`${kind} 目标包含不受支持的字段：${extra.join('、')}。`);
  };
  switch (kind) {
    case 'context':
      only(['kind']);
      return { kind: 'context' };
    case 'document':
      only(['kind', 'scope']);
      if (typeof value.scope !== 'string' || value.scope.trim() !== 'body') throw new Error('document 目标的 scope 必须是 body。');
      return { kind: 'document', scope: 'body' };
    case 'block': {
      only(['kind', 'nodeType', 'nodeId']);
      const nodeType = requiredText(value.nodeType, 64, 'block 目标缺少 nodeType。');
      const nodeId = requiredText(value.nodeId, 512, 'block 目标缺少 nodeId。');
      return { kind: 'block', nodeType, nodeId };
    }
    case 'text': {
      only(['kind', 'pattern', 'occurrence', 'caseSensitive', 'wholeWord']);
      const occurrence = requiredText(value.occurrence, 32, 'text 目标缺少 occurrence。');
      if (!(OCCURRENCES as readonly string[]).includes(occurrence)) throw new Error(`AI 提交了无效的文本匹配方式：${occurrence}。`);
      if (value.caseSensitive !== undefined && typeof value.caseSensitive !== 'boolean') throw new Error('text 目标的 caseSensitive 必须是布尔值。');
      if (value.wholeWord !== undefined && typeof value.wholeWord !== 'boolean') throw new Error('text 目标的 wholeWord 必须是布尔值。');
      const pattern = requiredText(value.pattern, MAX_TEXT_PATTERN_LENGTH, 'text 目标缺少字面文本。');
      const target: ParsedTarget = { kind: 'text', pattern, occurrence: occurrence as (typeof OCCURRENCES)[number] };
      if (value.caseSensitive !== undefined) target.caseSensitive = value.caseSensitive as boolean;
      if (value.wholeWord !== undefined) target.wholeWord = value.wholeWord as boolean;
      return target;
    }
    default:
      throw new Error(`AI 提交了无效的目标类型：${kind}。`);
  }
}

interface PlannedOperation {
  op: string;
  target: ParsedTarget;
  args: Record<string, unknown>;
  structureMode?: (typeof STRUCTURE_MODES)[number];
}


function compileOperationCall(args: Record<string, unknown>, tool: DocumentActionToolEntry, n: number, registry: DocumentActionToolRegistry): PlannedOperation {
  const extra = unknownKeys(args, ['summary', 'target', 'args', 'structureMode', 'preconditions']);
  if (extra.length > 0) throw new Error(`工具调用 ${n}包含不受支持的字段：${extra.join('、')}。`);
  const op = tool.operationIds[0];
  const target = parseTarget(args.target, n);
  if (!isPlainObject(args.args)) throw new Error(`工具调用 ${n} 的 args 必须是对象。`);
  const operationArgs = jsonCopy(args.args);
  checkDocumentActionOperation(registry, op, target, operationArgs);
  const planned: PlannedOperation = { op, target, args: operationArgs };
  if (args.structureMode !== undefined) {
    if (op !== 'text.rewrite') throw new Error(`第 ${n} 个操作仅可在 text.rewrite 中声明 structureMode。`);
    if (!(STRUCTURE_MODES as readonly unknown[]).includes(args.structureMode)) throw new Error(`第 ${n} 个操作包含无效的 structureMode。`);
    planned.structureMode = args.structureMode as (typeof STRUCTURE_MODES)[number];
  }
  return planned;
}

function compileTableCall(args: Record<string, unknown>, tool: DocumentActionToolEntry, n: number, registry: DocumentActionToolRegistry, callId: string): PlannedOperation {
  const extra = unknownKeys(args, ['summary', 'action', 'preconditions']);
  if (extra.length > 0) throw new Error(`表格工具调用 ${n}包含不受支持的字段：${extra.join('、')}。`);
  const action = args.action;
  if (!isPlainObject(action)) throw new Error(`表格工具调用 ${n} 缺少 action。`);
  const actionExtra = unknownKeys(action, ['command', 'target', 'args']);
  if (actionExtra.length > 0) throw new Error(`表格工具调用 ${n} 的 action包含不受支持的字段：${actionExtra.join('、')}。`);
  if (action.command === undefined) throw new AgentToolFailure('missing_required_field', 'document_edit_table 的 action 缺少 command。', 'action.command', callId);
  const command = requiredText(action.command, 96, `表格工具调用 ${n} 缺少 command。`);
  if (!tool.operationIds.includes(command)) throw new AgentToolFailure('unsupported_table_command', `当前上下文未开放表格命令：${command}。`, 'action.command', callId);
  const target = parseTarget(action.target, n);
  if (!isPlainObject(action.args)) throw new Error(`表格工具调用 ${n} 的 args 必须是对象。`);
  const operationArgs = jsonCopy(action.args);
  checkDocumentActionOperation(registry, command, target, operationArgs);
  return { op: command, target, args: operationArgs };
}

function compilePreconditions(value: unknown, n: number, registry: DocumentActionToolRegistry, callId: string): PlannedOperation[] {
  if (value === undefined) return [];
  if (!Array.isArray(value) || value.length === 0 || value.length > MAX_PRECONDITIONS) {
    throw new AgentToolFailure('invalid_preconditions', 'preconditions 必须是包含 1-20 项的数组。', 'preconditions', callId);
  }
  if (!findOperation(registry, 'assert')) throw new AgentToolFailure('preconditions_unavailable', '当前上下文没有开放字面文本前置条件。', 'preconditions', callId);
  return value.map((item, i) => {
    if (!isPlainObject(item)) throw new Error(`第 ${i + 1} 个 precondition 无效。`);
    const extra = unknownKeys(item, ['target', 'expectCount']);
    if (extra.length > 0) throw new Error(`第 ${i + 1} 个 precondition包含不受支持的字段：${extra.join('、')}。`);
    const target = parseTarget(item.target, n);
    if (target.kind !== 'text') throw new AgentToolFailure('invalid_precondition_target', 'preconditions 只能验证精确字面文本目标。', `preconditions[${i}].target`, callId);
    const expectCount = item.expectCount;
    if (typeof expectCount !== 'number' || !Number.isSafeInteger(expectCount) || expectCount < 0) {
      throw new AgentToolFailure('invalid_precondition_count', 'precondition.expectCount 必须是非负整数。', `preconditions[${i}].expectCount`, callId);
    }
    const args = { expectCount };
    checkDocumentActionOperation(registry, 'assert', target, args);
    return { op: 'assert', target, args };
  });
}

/** The joined summary, at most 500 UTF-16 units (the engine's limit) and never cut inside a character. */
function joinSummaries(summaries: readonly string[]): string {
  return prefixWithinUnits([...new Set(summaries)].join('；'), MAX_ACTION_SUMMARY_LENGTH);
}

function applyStructureRules(operations: readonly PlannedOperation[], blockCount: number | undefined): StructureChange[] {
  const changes: StructureChange[] = [];
  operations.forEach((operation, k) => {
    const id = `operation_${k + 1}`;
    const crossBlock = operation.op === 'text.rewrite' && operation.target.kind === 'context' && typeof blockCount === 'number' && blockCount > 1;
    if (!crossBlock) {
      if (operation.structureMode !== undefined) throw new Error(`操作 ${id} 不是跨段落可信选区改写，不能声明 structureMode。`);
      return;
    }
    const b = blockCount as number;
    if (operation.structureMode === undefined) throw new Error(`跨段落改写必须明确声明 structureMode；当前选区包含 ${b} 个文本块。`);
    const replacement = operation.args.replacement;
    if (!isPlainObject(replacement)) throw new Error(`操作 ${id} 的跨段落改写缺少 replacement。`);
    if ('text' in replacement) throw new Error(`操作 ${id} 的跨段落改写不能使用 replacement.text，必须逐段提供 replacement.blocks。`);
    const blocks = replacement.blocks;
    if (!Array.isArray(blocks) || blocks.length === 0) throw new Error(`操作 ${id} 的跨段落改写必须提供非空 replacement.blocks。`);
    blocks.forEach((block, j) => {
      if (!isPlainObject(block)) throw new Error(`操作 ${id} 的第 ${j + 1} 个 replacement block 无效。`);
      const extra = unknownKeys(block, ['text']);
      if (extra.length > 0) throw new Error(`操作 ${id} 的第 ${j + 1} 个 replacement block包含不受支持的字段：${extra.join('、')}。`);
      if (typeof block.text !== 'string') throw new Error(`操作 ${id} 的第 ${j + 1} 个 replacement block 缺少 text。`);
    });
    const m = blocks.length;
    if (operation.structureMode === 'preserve-blocks' && m !== b) throw new Error(`保持段落结构要求输出 ${b} 个文本块，但模型返回了 ${m} 个；已拒绝可能合并段落的修改。`);
    if (operation.structureMode === 'reshape-blocks' && m === b) throw new Error('模型声明要重组段落，但输出段落数没有变化；请使用 preserve-blocks，避免含糊的结构修改。');
    changes.push({ operationId: id, mode: operation.structureMode, beforeBlockCount: b, afterBlockCount: m });
  });
  return changes;
}

function applyScopeRules(operations: readonly PlannedOperation[], scope: DocumentActionScope): void {
  for (const { target } of operations) {
    if (target.kind === 'document') {
      if (!scope.document || target.scope !== 'body') throw new Error('AI 请求了本次上下文未开放的全文目标。');
    } else if (target.kind === 'block') {
      if (!(scope.blockTargets ?? []).some((block) => block.nodeType === target.nodeType && block.nodeId === target.nodeId)) {
        throw new Error(`AI 请求了本次文档上下文之外的对象：${target.nodeId}。`);
      }
    } else if (target.kind === 'text') {
      if (typeof scope.literalText !== 'string' || !scope.literalText.includes(target.pattern)) throw new Error('AI 请求的字面文本不在本次冻结的文档上下文中。');
    }
  }
}

const isStructural = (op: string) => op === 'create.table' || op.startsWith('tables.') || op.startsWith('structural.');

function riskNotes(operations: readonly DocumentActionOperation[], changes: readonly StructureChange[]): string[] {
  const notes = new Set<string>();
  for (const { op, target } of operations) {
    if (!['assert', 'text.rewrite', 'text.insert', 'format.apply'].includes(op)) notes.add('包含删除、结构、表格或新建内容等高影响操作');
    if (op === 'text.delete') notes.add('包含删除正文');
    if (target.kind === 'text' && target.occurrence === 'all') notes.add('会修改文档内的全部匹配项');
    if (target.kind === 'text' && target.occurrence === 'first') notes.add('目标不是唯一匹配');
    if (target.kind === 'document') notes.add('会统一修改整个文档正文的格式');
  }
  if (operations.length > 3) notes.add('一次包含较多操作');
  if (new Set(operations.map((operation) => JSON.stringify(operation.target))).size > 2) notes.add('一次影响多个文档位置');
  for (const change of changes) {
    if (change.mode === 'reshape-blocks' && change.beforeBlockCount !== change.afterBlockCount) {
      notes.add(`会重组所选段落结构（${change.beforeBlockCount} → ${change.afterBlockCount}）`);
    }
  }
  return [...notes];
}

export function compileToolPlan(calls: readonly AgentToolCall[], options: CompileOptions): CompiledToolPlan {
  const { registry } = options;
  const max = registry.maxOperations;
  if (!Array.isArray(calls) || calls.length < 1 || calls.length > max || new Set(calls.map((call) => call.id)).size !== calls.length) {
    throw new AgentToolFailure('invalid_tool_call_set', `AI 修改计划必须包含 1-${max} 个具有唯一 ID 的工具调用。`, 'tool_calls');
  }
  const planned: PlannedOperation[] = [];
  const summaries: string[] = [];
  let planArgsCharacters = 0;
  calls.forEach((call, position) => {
    const n = position + 1;
    try {
      const tool = findTool(registry, call.name);
      if (!tool) throw new AgentToolFailure('unknown_tool', `模型请求了当前上下文未提供的工具：${call.name}。`, 'name', call.id);
      const args = parseArguments(call.arguments);
      const summary = requiredText(args.summary, MAX_ACTION_SUMMARY_LENGTH, `${call.name} 缺少 summary。`);
      const mutation = tool.kind === 'table' || tool.name === TABLE_TOOL_NAME ? compileTableCall(args, tool, n, registry, call.id) : compileOperationCall(args, tool, n, registry);
      const preconditions = compilePreconditions(args.preconditions, n, registry, call.id);
      for (const operation of [...preconditions, mutation]) {
        const size = JSON.stringify(operation.args).length;
        if (size > MAX_OPERATION_ARGS_CHARACTERS) throw new AgentToolFailure('tool_arguments_too_large', `${call.name} 的 args 超过安全限制。`, 'args', call.id);
        planArgsCharacters += size;
        if (planArgsCharacters > MAX_PLAN_ARGS_CHARACTERS) throw new AgentToolFailure('tool_plan_too_large', 'AI 修改计划参数总量超过安全限制。', 'tool_calls', call.id);
        planned.push(operation);
      }
      summaries.push(summary);
    } catch (error) {
      if (error instanceof AgentToolFailure) throw error;
      const message = error instanceof Error && error.message ? error.message : `${call.name} 的参数未通过验证。`;
      throw new AgentToolFailure('tool_validation_error', message, null, call.id);
    }
  });
  if (planned.length < 1 || planned.length > max) {
    throw new AgentToolFailure('invalid_operation_count', `AI 修改计划必须编译为 1-${max} 个操作。`, 'tool_calls');
  }
  const summary = joinSummaries(summaries);

  const structureChanges = applyStructureRules(planned, options.selectionStructure?.blockCount);
  const operations: DocumentActionOperation[] = planned.map((operation, k) => ({ id: `operation_${k + 1}`, op: operation.op, target: operation.target, args: operation.args }));
  const bound = options.boundTarget ?? undefined;
  if (!bound && operations.some((operation) => operation.target.kind === 'context')) throw new Error('AI 计划引用了当前选区，但发送请求时没有绑定可信选区。');
  if (bound?.kind === 'selection' && bound.target?.story != null && operations.some((operation) => operation.target.kind !== 'context')) {
    throw new Error('页眉、页脚或脚注选区不能与正文中的其他目标混合修改。');
  }
  applyScopeRules(planned, options.scope);
  const mutations = operations.filter((operation) => operation.op !== 'assert');
  if (mutations.length >= 2 && mutations.some((operation) => isStructural(operation.op))) throw new Error('表格或结构操作必须作为本次计划中唯一的修改操作提交。');
  if (mutations.some((operation) => operation.target.kind === 'document') && (mutations.length !== 1 || mutations[0].op !== 'format.apply')) {
    throw new Error('全文目标只能用于单独的 format.apply 格式操作。');
  }

  const input: DocumentActionInput = {
    schemaVersion: registry.schemaVersion,
    actionId: options.createActionId(),
    summary,
    expectedRevision: options.revision,
    ...(bound ? { boundTarget: bound } : {}),
    operations,
  };
  return { input, riskReasons: riskNotes(operations, structureChanges), structureChanges };
}

// --- failure replies

const REPAIR_BUDGET = 8_000;
const REPAIR_NOTE = 'The original tool arguments exceeded the local repair-history budget. Rebuild the complete call from the current tool schema and error result.';

/** The argument text as echoed in the repair history: whole when short, else a bounded record with a prefix. */
export function compactToolArgumentsForRepair(text: string): { value: string; truncated: boolean } {
  const source = typeof text === 'string' ? text : '';
  if (source.length <= REPAIR_BUDGET) return { value: source, truncated: false };
  for (let length = Math.min(4_000, source.length); length > 0; length = Math.floor(length / 2)) {
    // a prefix ending between the halves of a surrogate pair would carry a lone surrogate escape
    const prefix = prefixWithinUnits(source, length);
    const value = JSON.stringify({ _vrelRepairNote: REPAIR_NOTE, originalChars: source.length, prefix });
    if (value.length <= REPAIR_BUDGET) return { value, truncated: true };
  }
  return { value: JSON.stringify({ _vrelRepairNote: REPAIR_NOTE, originalChars: source.length }), truncated: true };
}

export interface ToolFailureReplyInput {
  calls: readonly AgentToolCall[];
  assistantText?: string | null;
  failure: Pick<AgentToolFailure, 'code' | 'message' | 'path' | 'toolCallId'>;
  consecutiveFailures: number;
  maxConsecutiveFailures: number;
  terminalFailureMessage: string;
}

export function buildToolFailureReplies({ calls, assistantText, failure, consecutiveFailures, maxConsecutiveFailures, terminalFailureMessage }: ToolFailureReplyInput): AiChatMessage[] {
  const terminal = consecutiveFailures >= maxConsecutiveFailures;
  const repaired = calls.map((call) => compactToolArgumentsForRepair(call.rawArguments));
  const text = typeof assistantText === 'string' ? assistantText.trim() : '';
  const echo = echoToolCalls(calls, (call) => repaired[calls.indexOf(call)].value || '{}', text || null);
  const instruction = terminal
    ? `不要再次调用工具。下一轮直接用自然语言向用户说明：${JSON.stringify(terminalFailureMessage)}。`
    : '根据错误路径、错误说明和当前工具 JSON Schema 修正参数，然后重新提交完整调用。不要要求用户处理内部协议字段。';
  const replies = calls.map((call, i): AiChatMessage => {
    const own = failure.toolCallId == null || failure.toolCallId === call.id;
    const error = own
      ? { code: failure.code, path: failure.path ?? null, message: failure.message }
      : { code: 'atomic_plan_rejected', path: null, message: '同一原子计划中的另一项工具调用未通过验证，整个计划均未进入预览。' };
    const content = JSON.stringify({
      ok: false,
      retryable: !terminal,
      consecutiveFailures,
      terminal,
      originalArgumentsTruncated: repaired[i].truncated,
      error,
      instruction,
    });
    return { role: 'tool', toolCallId: call.id, content };
  });
  return [echo, ...replies];
}
