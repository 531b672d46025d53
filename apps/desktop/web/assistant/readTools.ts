// The four read-only document tools: their definitions, the rules text of the
// system prompt, one round of calls answered from the turn's index, and the
// read allowance of a turn.
import type { AgentToolCall, AiChatMessage, AiToolDefinition } from './chatTypes';
import { isPlainObject } from './chatTypes';
import type { DocumentContextIndex, DocumentEvidence } from './documentContextIndex';
import { READ_TOOL_MESSAGE_CHARACTER_LIMIT, hostSafeToolName } from './hostLimits';
import { DEFAULT_TRUNCATION_MARKER, estimateTokens, truncateToTokens, type TokenBudget } from './tokenBudget';

export const DOCUMENT_READ_TOOL_NAMES = ['document_get_outline', 'document_search', 'document_read_blocks', 'document_read_section'] as const;
export type DocumentReadToolName = (typeof DOCUMENT_READ_TOOL_NAMES)[number];
export const MAX_READ_BLOCK_IDS = 20;

/** Read rounds above this remaining allowance offer the read tools. */
export const READ_TOOLS_MINIMUM_ALLOWANCE = 128;
/** What one read round costs the turn at least, however little it returned. */
export const READ_ROUND_MINIMUM_COST = 3_000;

const PARTIAL_INSTRUCTION = '结果受本轮读取预算限制。可以缩小范围后再次读取，或依据现有证据回答。';
const COMPLETE_INSTRUCTION = '只读结果已返回。若要修改，请在下一轮使用修改工具，并且只使用已读取的准确目标。';
const FAILURE_INSTRUCTION = '根据当前工具 Schema 修正参数后重试；不要向用户展示内部字段。';
const MIXED_ROUND_MESSAGE = '同一轮不能同时读取和修改文档。请先只调用读取工具；收到结果后再在下一轮只调用修改工具。';

export function buildReadToolDefinitions(): AiToolDefinition[] {
  return [
    {
      type: 'function',
      function: {
        name: 'document_get_outline',
        description: '读取当前 DOCX 的标题目录和准确 heading block ID。用于先定位章节，不修改文档。',
        parameters: {
          type: 'object',
          additionalProperties: false,
          properties: { maxDepth: { type: 'integer', minimum: 1, maximum: 9, description: '返回的最大标题层级，默认 9。' } },
        },
      },
    },
    {
      type: 'function',
      function: {
        name: 'document_search',
        description: '在当前文档的纯内存索引中检索正文，返回相关块的准确 ID、标题路径和短摘录。它不会访问网络或修改文档。',
        parameters: {
          type: 'object',
          additionalProperties: false,
          required: ['query'],
          properties: {
            query: { type: 'string', minLength: 1, maxLength: 500, description: '要在文档内查找的词语、句子或主题。' },
            limit: { type: 'integer', minimum: 1, maximum: 20, description: '最多返回的结果数，默认 8。' },
          },
        },
      },
    },
    {
      type: 'function',
      function: {
        name: 'document_read_blocks',
        description: '按 document_search 或上下文中出现的准确 block ID 读取原始正文块。不得编造 ID。读取结果可用于后续精确 block 修改。',
        parameters: {
          type: 'object',
          additionalProperties: false,
          required: ['blockIds'],
          properties: {
            blockIds: { type: 'array', minItems: 1, maxItems: 20, uniqueItems: true, items: { type: 'string', minLength: 1, maxLength: 512 } },
          },
        },
      },
    },
    {
      type: 'function',
      function: {
        name: 'document_read_section',
        description: '按 document_get_outline 返回的准确标题 ID 读取该标题及其完整下属章节，直到同级或更高级标题。读取结果可用于后续精确修改。',
        parameters: {
          type: 'object',
          additionalProperties: false,
          required: ['headingId'],
          properties: { headingId: { type: 'string', minLength: 1, maxLength: 512 } },
        },
      },
    },
  ];
}

export function isDocumentReadTool(name: unknown): name is DocumentReadToolName {
  return typeof name === 'string' && (DOCUMENT_READ_TOOL_NAMES as readonly string[]).includes(name);
}

/** The change tools of a request, as the document-action tool registry lists them. */
interface ChangeTools {
  readonly tools: readonly { readonly tool: AiToolDefinition }[];
}

export function selectRequestTools(
  registry: ChangeTools | null | undefined,
  readToolsEnabled: boolean,
): { tools: AiToolDefinition[]; toolChoice: 'auto' | 'none' } {
  const tools = [...(readToolsEnabled ? buildReadToolDefinitions() : []), ...(registry?.tools ?? []).map((entry) => entry.tool)];
  return { tools, toolChoice: tools.length > 0 ? 'auto' : 'none' };
}

export function buildReadToolRules(enabled: boolean): string {
  if (!enabled) return '本轮的文档读取预算已经用完。请依据已有证据回答或提出一个必要澄清问题，不得继续请求读取工具。';
  return [
    '当前还提供四个只读文档工具：document_get_outline、document_search、document_read_blocks、document_read_section。',
    '它们只查询当前修订的纯内存索引，不会修改、上传或持久化文档。',
    '初始上下文不足时应主动检索：先用 outline/search 定位，再用 read_blocks/read_section 取得原文；不要因初始上下文是 partial 就直接猜测或要求用户手工查找。',
    '只读工具与修改工具不得放在同一轮：必须先读取并接收工具结果，再在下一轮提交修改。',
    '只能使用工具结果给出的准确 block/heading ID，不得编造对象 ID。摘要和搜索摘录仅是证据，不能直接充当修改目标；需要修改时应先读取原始块。',
  ].join('\n');
}

// --- the read allowance of a turn (kept by the controller)

/** The allowance a turn starts with. */
export function initialReadAllowance(budget: Pick<TokenBudget, 'documentReadTokens'>): number {
  return budget.documentReadTokens;
}

/** Whether a request built with this remaining allowance offers the read tools. */
export function readToolsEnabled(remainingTokens: number): boolean {
  return remainingTokens > READ_TOOLS_MINIMUM_ALLOWANCE;
}

/** The allowance left after one read round. */
export function readAllowanceAfterRound(remainingTokens: number, consumedTokens: number): number {
  return Math.max(0, remainingTokens - Math.max(READ_ROUND_MINIMUM_COST, consumedTokens));
}

// --- one round of read calls

export interface ReadRoundResult {
  messages: AiChatMessage[];
  discoveredBlockIds: string[];
  consumedTokens: number;
  failures: number;
}

export function echoToolCalls(calls: readonly AgentToolCall[], argumentsOf: (call: AgentToolCall) => string, content: string | null = null): AiChatMessage {
  return {
    role: 'assistant',
    content,
    toolCalls: calls.map((call) => ({ id: call.id, type: 'function', function: { name: hostSafeToolName(call.name), arguments: argumentsOf(call) } })),
  };
}

const rawArgumentsOf = (call: AgentToolCall) => (typeof call.rawArguments === 'string' ? call.rawArguments.trim() : '') || '{}';

const OWN_KEYS: Record<DocumentReadToolName, readonly string[]> = {
  document_get_outline: ['maxDepth'],
  document_search: ['query', 'limit'],
  document_read_blocks: ['blockIds'],
  document_read_section: ['headingId'],
};

function readArguments(call: AgentToolCall): Record<string, unknown> {
  let value = call.arguments;
  if (typeof value === 'string') {
    try {
      value = JSON.parse(value);
    } catch {
      throw new Error('工具参数不是有效 JSON。');
    }
  }
  if (!isPlainObject(value)) throw new Error('工具参数必须是 JSON 对象。');
  return value;
}

function stringParameter(value: unknown, name: string, maxLength: number): string {
  if (typeof value !== 'string' || value.length > maxLength || !value.trim()) throw new Error(`${name} 必须是非空字符串。`);
  return value.trim();
}

function integerParameter(value: unknown, name: string, min: number, max: number, fallback: number): number {
  if (value === undefined) return fallback;
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < min || value > max) throw new Error(`${name} 必须是 ${min}–${max} 的整数。`);
  return value;
}

function blockIdsParameter(value: unknown): string[] {
  if (!Array.isArray(value) || value.length < 1 || value.length > MAX_READ_BLOCK_IDS) throw new Error('blockIds 必须是 1–20 个 ID 的数组。');
  const ids = value.map((entry) => stringParameter(entry, 'blockIds', 512));
  if (new Set(ids).size !== ids.length) throw new Error('blockIds 不能包含重复 ID。');
  return ids;
}

function runReadTool(name: DocumentReadToolName, args: Record<string, unknown>, index: DocumentContextIndex, allowance: number): DocumentEvidence {
  const limit = READ_TOOL_MESSAGE_CHARACTER_LIMIT;
  switch (name) {
    case 'document_get_outline':
      return index.getOutline(integerParameter(args.maxDepth, 'maxDepth', 1, 9, 9), allowance, limit);
    case 'document_search': {
      const query = stringParameter(args.query, 'query', 500);
      const hits = index.search(query, integerParameter(args.limit, 'limit', 1, 20, 8));
      const cut = truncateToTokens(JSON.stringify(hits, null, 2), allowance, DEFAULT_TRUNCATION_MARKER, limit);
      return { content: cut.text, blockIds: hits.map((hit) => hit.nodeId), partial: cut.partial, estimatedTokens: cut.estimatedTokens };
    }
    case 'document_read_blocks':
      return index.readBlocks(blockIdsParameter(args.blockIds), allowance, limit);
    case 'document_read_section':
      return index.readSection(stringParameter(args.headingId, 'headingId', 512), allowance, limit);
  }
}

interface ReadSuccess {
  ok: true;
  revision: string;
  tool: string;
  partial: boolean;
  estimatedTokens: number;
  blockIds: string[];
  content: string;
  instruction: string;
}

function success(index: DocumentContextIndex, tool: string, evidence: DocumentEvidence): ReadSuccess {
  return {
    ok: true,
    revision: index.revision,
    tool,
    partial: evidence.partial,
    estimatedTokens: evidence.estimatedTokens,
    blockIds: evidence.blockIds,
    content: evidence.content,
    instruction: evidence.partial ? PARTIAL_INSTRUCTION : COMPLETE_INSTRUCTION,
  };
}

/** Length of a character in JSON string text (the escapes JSON.stringify writes). */
function escapedLength(unit: number): number {
  if (unit === 0x22 || unit === 0x5c) return 2;
  if (unit >= 0x20) return 1;
  return unit === 0x08 || unit === 0x09 || unit === 0x0a || unit === 0x0c || unit === 0x0d ? 2 : 6;
}

function escapedTextLength(text: string): number {
  let length = 0;
  for (let i = 0; i < text.length; i += 1) length += escapedLength(text.charCodeAt(i));
  return length;
}

/**
 * The serialised result within the per-message character limit: JSON escaping
 * can make a result that fits its content allowance longer than the host takes,
 * so the content is cut further (and, past that, the id list shortened).
 */
function serialiseWithinLimit(original: ReadSuccess, allowance: number): { text: string; blockIds: string[] } {
  const limit = READ_TOOL_MESSAGE_CHARACTER_LIMIT;
  const whole = JSON.stringify(original);
  if (whole.length <= limit) return { text: whole, blockIds: original.blockIds };
  const reads = original.tool === 'document_read_blocks' || original.tool === 'document_read_section';
  // what the message costs besides its content, with the widest figures it can carry
  const frameOf = (ids: string[]) => JSON.stringify({ ...original, content: '', blockIds: ids, estimatedTokens: Math.max(allowance, original.estimatedTokens), partial: true, instruction: PARTIAL_INSTRUCTION }).length;
  let frame = frameOf(original.blockIds);
  if (frame > limit / 2) {
    // an id list of thousands (a long outline) leaves the content half the message, keeping the first ids
    const ids = [...original.blockIds];
    while (frame > limit / 2 && ids.length > 0) frame -= JSON.stringify(ids.pop()).length + (ids.length > 0 ? 1 : 0);
    original = { ...original, blockIds: ids };
    frame = frameOf(ids);
  }
  const room = limit - frame - escapedTextLength(DEFAULT_TRUNCATION_MARKER);
  let prefix = 0;
  for (let used = 0; prefix < original.content.length; prefix += 1) {
    used += escapedLength(original.content.charCodeAt(prefix));
    if (used > room) break;
  }
  const cut = truncateToTokens(original.content, allowance, DEFAULT_TRUNCATION_MARKER, prefix + DEFAULT_TRUNCATION_MARKER.length);
  // a block whose text was cut away entirely was not read, so it does not become a target
  const blockIds = reads ? original.blockIds.filter((id) => cut.text.includes(`id=${id}]`) || cut.text.includes(`id=${id} `)) : original.blockIds;
  let result: ReadSuccess = { ...original, content: cut.text, blockIds, estimatedTokens: cut.estimatedTokens, partial: true, instruction: PARTIAL_INSTRUCTION };
  let text = JSON.stringify(result);
  if (text.length > limit) {
    // the id list alone is too long (an outline of thousands of headings): empty content, fewer ids
    result = { ...result, content: '', estimatedTokens: 0 };
    const ids = [...result.blockIds];
    let length = JSON.stringify(result).length;
    while (length > limit && ids.length > 0) length -= JSON.stringify(ids.pop()).length + (ids.length > 0 ? 1 : 0);
    result = { ...result, blockIds: ids };
    text = JSON.stringify(result);
  }
  return { text, blockIds: result.blockIds };
}

export function executeReadTools({ calls, index, remainingTokens }: { calls: readonly AgentToolCall[]; index: DocumentContextIndex; remainingTokens: number }): ReadRoundResult {
  const messages: AiChatMessage[] = [echoToolCalls(calls, rawArgumentsOf)];
  const discovered: string[] = [];
  const seen = new Set<string>();
  const allowance = Math.max(READ_TOOLS_MINIMUM_ALLOWANCE, Math.floor(Math.max(0, Number.isFinite(remainingTokens) ? remainingTokens : 0) / Math.max(1, calls.length)));
  let consumedTokens = 0;
  let failures = 0;
  for (const call of calls) {
    let content: string;
    try {
      if (!isDocumentReadTool(call.name)) throw new Error(`未知的只读文档工具：${call.name}。`);
      const name = call.name;
      const args = readArguments(call);
      const unknown = Object.keys(args).filter((key) => !OWN_KEYS[name].includes(key));
      if (unknown.length > 0) throw new Error(`工具参数包含未知字段：${unknown.join('、')}。`);
      const evidence = runReadTool(name, args, index, allowance);
      const serialised = serialiseWithinLimit(success(index, name, evidence), allowance);
      content = serialised.text;
      if (name === 'document_read_blocks' || name === 'document_read_section') {
        for (const id of serialised.blockIds) {
          if (!seen.has(id)) {
            seen.add(id);
            discovered.push(id);
          }
        }
      }
    } catch (error) {
      failures += 1;
      const message = error instanceof Error && error.message ? error.message : '只读工具调用无效。';
      content = JSON.stringify({
        ok: false,
        retryable: true,
        tool: call.name,
        error: { code: 'document_read_validation_error', message },
        instruction: FAILURE_INSTRUCTION,
      });
    }
    consumedTokens += Math.max(READ_TOOLS_MINIMUM_ALLOWANCE, estimateTokens(content));
    messages.push({ role: 'tool', toolCallId: call.id, content });
  }
  return { messages, discoveredBlockIds: discovered, consumedTokens, failures };
}

export function rejectMixedReadWriteRound(calls: readonly AgentToolCall[]): AiChatMessage[] {
  const content = JSON.stringify({ ok: false, retryable: true, error: { code: 'mixed_read_write_tools', message: MIXED_ROUND_MESSAGE } });
  return [echoToolCalls(calls, rawArgumentsOf), ...calls.map((call): AiChatMessage => ({ role: 'tool', toolCallId: call.id, content }))];
}
