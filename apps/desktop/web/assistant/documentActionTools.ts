// The typed mutation tools of one frozen turn context, built from the engine's
// operation catalogue: which operations the model may use, with which targets,
// as tool definitions the host accepts; the check of one proposed operation;
// and the tool-rules text of the system prompt.
import type { AiToolDefinition } from './chatTypes';
import {
  DOCUMENT_ACTION_TOOL_NAMES,
  MAX_CONSECUTIVE_TOOL_FAILURES,
  MAX_DOCUMENT_ACTION_TOOLS,
  TABLE_TOOL_NAME,
  TERMINAL_TOOL_FAILURE_MESSAGE,
} from './assistantConstants';
import {
  deepFreeze,
  loadDocumentActionContract,
  validateJsonSchema,
  type DocumentActionDescriptor,
  type JsonSchemaValidator,
} from './documentActionCatalog';
import {
  HOST_MAX_TOOL_DESCRIPTION_CHARACTERS,
  HOST_MAX_TOOL_PARAMETERS_BYTES,
  HOST_MAX_TOTAL_TOOL_PARAMETERS_BYTES,
  utf8ByteLength,
} from './hostLimits';
import { buildReadToolDefinitions } from './readTools';

export interface BlockTarget {
  kind: 'block';
  nodeType: string;
  nodeId: string;
}

export type DocumentActionBinding = { kind: 'selection'; target: Record<string, unknown> } | BlockTarget;

export interface DocumentActionScope {
  document: boolean;
  blockTargets: readonly BlockTarget[];
  literalText: string;
}

export interface DocumentActionToolContext {
  label: string;
  binding?: DocumentActionBinding | null;
  selectionStructure?: { blockCount: number } | null;
  scope: DocumentActionScope;
}

export interface DocumentActionOperationEntry {
  readonly descriptor: DocumentActionDescriptor;
  readonly allowsContextTarget: boolean;
  readonly allowsDocumentTarget: boolean;
  readonly blockTargets: readonly BlockTarget[];
  readonly allowsLiteralTextTarget: boolean;
  readonly targetSchema: Readonly<Record<string, unknown>>;
}

export interface DocumentActionToolEntry {
  readonly name: string;
  readonly kind: 'operation' | 'table';
  readonly operationIds: readonly string[];
  readonly tool: AiToolDefinition;
}

export interface DocumentActionToolRegistry {
  readonly schemaVersion: string;
  readonly operationIds: readonly string[];
  readonly operations: readonly DocumentActionOperationEntry[];
  readonly tools: readonly DocumentActionToolEntry[];
  readonly maxOperations: number;
}

// Each registry checks arguments with the validator of the contract it was built from.
const validators = new WeakMap<DocumentActionToolRegistry, JsonSchemaValidator>();

const compact = (value: unknown) => JSON.stringify(value);

const SUMMARY_SCHEMA = {
  type: 'string',
  minLength: 1,
  maxLength: 500,
  description: 'A concise user-facing Chinese description of this exact document change.',
};

const STRUCTURE_MODE_SCHEMA = {
  type: 'string',
  enum: ['preserve-blocks', 'reshape-blocks'],
  description: 'Use preserve-blocks unless the user explicitly asks to merge, split, or restructure paragraphs.',
};

const CONTEXT_BRANCH = {
  type: 'object',
  description: 'The exact trusted selection or object bound by the client for this request.',
  properties: { kind: { const: 'context' } },
  required: ['kind'],
  additionalProperties: false,
};

const DOCUMENT_BRANCH = {
  type: 'object',
  description:
    'The complete main-document body, including paragraphs, lists, and text inside tables. It does not include separate header, footer, note, or text-box stories.',
  properties: { kind: { const: 'document' }, scope: { const: 'body' } },
  required: ['kind', 'scope'],
  additionalProperties: false,
};

const LITERAL_TEXT_BRANCH = {
  type: 'object',
  description: 'A literal excerpt copied exactly from the supplied document context. Regex is not supported.',
  properties: {
    kind: { const: 'text' },
    pattern: {
      type: 'string',
      minLength: 1,
      maxLength: 2000,
      description: 'Copy an exact literal excerpt from <document_context>; never paraphrase it here.',
    },
    occurrence: { type: 'string', enum: ['first', 'exactlyOne', 'all'] },
    caseSensitive: { type: 'boolean' },
    wholeWord: { type: 'boolean' },
  },
  required: ['kind', 'pattern', 'occurrence'],
  additionalProperties: false,
};

function blockBranch(nodeType: string, ids: string[]) {
  return {
    type: 'object',
    description: 'An exact block disclosed by the frozen document context. Choose only one listed id.',
    properties: { kind: { const: 'block' }, nodeType: { const: nodeType }, nodeId: { type: 'string', enum: ids } },
    required: ['kind', 'nodeType', 'nodeId'],
    additionalProperties: false,
  };
}

interface EntryDraft {
  descriptor: DocumentActionDescriptor;
  allowsContextTarget: boolean;
  allowsDocumentTarget: boolean;
  blockTargets: BlockTarget[];
  allowsLiteralTextTarget: boolean;
}

function targetSchemaOf(draft: EntryDraft): Record<string, unknown> | null {
  const branches: Record<string, unknown>[] = [];
  if (draft.allowsContextTarget) branches.push(structuredClone(CONTEXT_BRANCH));
  if (draft.allowsDocumentTarget) branches.push(structuredClone(DOCUMENT_BRANCH));
  const idsByType = new Map<string, string[]>();
  for (const target of draft.blockTargets) {
    const ids = idsByType.get(target.nodeType) ?? [];
    ids.push(target.nodeId);
    idsByType.set(target.nodeType, ids);
  }
  for (const [nodeType, ids] of idsByType) branches.push(blockBranch(nodeType, ids));
  if (draft.allowsLiteralTextTarget) branches.push(structuredClone(LITERAL_TEXT_BRANCH));
  if (branches.length === 0) return null;
  return branches.length === 1 ? branches[0] : { oneOf: branches };
}

function draftFor(descriptor: DocumentActionDescriptor, context: DocumentActionToolContext): EntryDraft {
  const binding = context.binding;
  const blockTypes = descriptor.target.blockNodeTypes;
  let allowsContextTarget = false;
  if (binding?.kind === 'selection') allowsContextTarget = descriptor.target.selection;
  else if (binding?.kind === 'block') allowsContextTarget = blockTypes.includes(binding.nodeType);
  const seen = new Set<string>();
  const blockTargets: BlockTarget[] = [];
  for (const target of context.scope.blockTargets ?? []) {
    if (!blockTypes.includes(target.nodeType)) continue;
    const key = `${target.nodeType}\u0000${target.nodeId}`;
    if (seen.has(key)) continue;
    seen.add(key);
    blockTargets.push({ kind: 'block', nodeType: target.nodeType, nodeId: target.nodeId });
  }
  return {
    descriptor,
    allowsContextTarget,
    allowsDocumentTarget: Boolean(context.scope.document) && descriptor.target.document,
    blockTargets,
    allowsLiteralTextTarget: descriptor.target.literalText && typeof context.scope.literalText === 'string' && context.scope.literalText.trim().length > 0,
  };
}

function entryOf(draft: EntryDraft): DocumentActionOperationEntry | null {
  const targetSchema = targetSchemaOf(draft);
  if (!targetSchema) return null;
  return {
    descriptor: draft.descriptor,
    allowsContextTarget: draft.allowsContextTarget,
    allowsDocumentTarget: draft.allowsDocumentTarget,
    blockTargets: draft.blockTargets,
    allowsLiteralTextTarget: draft.allowsLiteralTextTarget,
    targetSchema,
  };
}

function preconditionsSchema(assert: DocumentActionOperationEntry) {
  return {
    type: 'array',
    minItems: 1,
    maxItems: 20,
    description: 'Optional exact literal-text count checks evaluated atomically with this mutation.',
    items: {
      type: 'object',
      properties: { target: structuredClone(assert.targetSchema), expectCount: { type: 'integer', minimum: 0 } },
      required: ['target', 'expectCount'],
      additionalProperties: false,
    },
  };
}

/** The catalogue's rewrite arguments, offering only the per-block replacement for a selection of n blocks. */
export function widenedRewriteSchema(argsSchema: Readonly<Record<string, unknown>>, blockCount: number): Record<string, unknown> {
  const replacement = {
    type: 'object',
    properties: {
      blocks: {
        type: 'array',
        minItems: 1,
        description: `Return one item per resulting text block. preserve-blocks requires exactly ${blockCount} items.`,
        items: { type: 'object', properties: { text: { type: 'string' } }, required: ['text'], additionalProperties: false },
      },
    },
    required: ['blocks'],
    additionalProperties: false,
  };
  const source = structuredClone(argsSchema) as Record<string, unknown>;
  const sourceProperties = source.properties !== null && typeof source.properties === 'object' && !Array.isArray(source.properties) ? (source.properties as Record<string, unknown>) : {};
  const properties: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(sourceProperties)) properties[key] = key === 'replacement' ? replacement : value;
  if (!('replacement' in properties)) properties.replacement = replacement;
  const widened: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(source)) widened[key] = value;
  widened.properties = properties;
  widened.required = ['replacement'];
  widened.additionalProperties = false;
  return widened;
}

function operationTool(entry: DocumentActionOperationEntry, name: string, context: DocumentActionToolContext, assert: DocumentActionOperationEntry | null): AiToolDefinition {
  const d = entry.descriptor;
  const blockCount = context.selectionStructure?.blockCount;
  const multiBlock = d.op === 'text.rewrite' && entry.allowsContextTarget && typeof blockCount === 'number' && blockCount > 1;
  const properties: Record<string, unknown> = {
    summary: structuredClone(SUMMARY_SCHEMA),
    target: structuredClone(entry.targetSchema),
    args: multiBlock ? widenedRewriteSchema(d.argsSchema, blockCount as number) : structuredClone(d.argsSchema),
  };
  if (multiBlock) properties.structureMode = structuredClone(STRUCTURE_MODE_SCHEMA);
  if (assert) properties.preconditions = preconditionsSchema(assert);
  const description = [
    `Propose exactly one ${d.op} operation for the frozen context "${context.label}".`,
    d.description,
    d.usage,
    `Valid args example: ${compact(d.exampleArgs)}.`,
    'The application will validate locally, show a dry-run diff, and require explicit user confirmation. A tool call is a proposal, never a completed change.',
  ].join(' ');
  return {
    type: 'function',
    function: {
      name,
      description,
      parameters: {
        type: 'object',
        properties,
        required: multiBlock ? ['summary', 'target', 'args', 'structureMode'] : ['summary', 'target', 'args'],
        additionalProperties: false,
      },
    },
  };
}

function tableTool(entries: readonly DocumentActionOperationEntry[], context: DocumentActionToolContext, assert: DocumentActionOperationEntry | null): AiToolDefinition {
  const branches = entries.map((entry) => {
    const d = entry.descriptor;
    return {
      type: 'object',
      title: d.op,
      description: [d.description, d.usage, `Valid args example: ${compact(d.exampleArgs)}`].join(' '),
      properties: {
        command: { const: d.op, description: d.usage },
        target: structuredClone(entry.targetSchema),
        args: structuredClone(d.argsSchema),
      },
      required: ['command', 'target', 'args'],
      additionalProperties: false,
    };
  });
  const properties: Record<string, unknown> = { summary: structuredClone(SUMMARY_SCHEMA), action: { oneOf: branches } };
  if (assert) properties.preconditions = preconditionsSchema(assert);
  return {
    type: 'function',
    function: {
      name: TABLE_TOOL_NAME,
      description: [
        `Propose exactly one table mutation for the frozen context "${context.label}".`,
        'Choose one command from the exact action branches. Deleting a whole table uses tables.delete; tables.clearContents preserves the table structure.',
        'The application validates locally, shows a dry-run diff, and requires explicit confirmation.',
      ].join(' '),
      parameters: { type: 'object', properties, required: ['summary', 'action'], additionalProperties: false },
    },
  };
}

function toolsFor(operations: readonly DocumentActionOperationEntry[], context: DocumentActionToolContext): DocumentActionToolEntry[] {
  const assert = operations.find((entry) => entry.descriptor.op === 'assert') ?? null;
  const tools: DocumentActionToolEntry[] = [];
  const tables: DocumentActionOperationEntry[] = [];
  for (const entry of operations) {
    const op = entry.descriptor.op;
    if (op === 'assert') continue;
    if (entry.descriptor.domain === 'tables') {
      tables.push(entry);
      continue;
    }
    const name = Object.hasOwn(DOCUMENT_ACTION_TOOL_NAMES, op) ? DOCUMENT_ACTION_TOOL_NAMES[op] : undefined;
    if (!name) throw new Error(`缺少 ${op} 对应的 Agent 工具注册。`);
    tools.push({ name, kind: 'operation', operationIds: [op], tool: operationTool(entry, name, context, assert) });
  }
  if (tables.length > 0) {
    tools.push({ name: TABLE_TOOL_NAME, kind: 'table', operationIds: tables.map((entry) => entry.descriptor.op), tool: tableTool(tables, context, assert) });
  }
  if (tools.length > MAX_DOCUMENT_ACTION_TOOLS) throw new Error(`当前上下文生成了 ${tools.length} 个 Agent 工具，超过本地安全上限。`);
  return tools;
}

const parameterBytes = (tool: AiToolDefinition) => utf8ByteLength(compact(tool.function.parameters));

/**
 * Shrinks the tool list until the host takes it: a request whose tools break a
 * host limit is refused whole, questions included. While a limit is broken the
 * largest tool first loses its block-id branches (its operations lose those
 * block targets, so the plan check agrees); a tool that is still too large, or
 * whose description alone is too long, is left out with its operations.
 */
function fitHostLimits(operations: DocumentActionOperationEntry[], context: DocumentActionToolContext): { operations: DocumentActionOperationEntry[]; tools: DocumentActionToolEntry[] } {
  const readBytes = buildReadToolDefinitions().reduce((sum, tool) => sum + parameterBytes(tool), 0);
  let tools = toolsFor(operations, context);
  const leaveOut = (tool: DocumentActionToolEntry) => {
    operations = operations.filter((entry) => !tool.operationIds.includes(entry.descriptor.op));
  };
  for (const tool of tools) if (tool.tool.function.description.length > HOST_MAX_TOOL_DESCRIPTION_CHARACTERS) leaveOut(tool);
  tools = toolsFor(operations, context);
  for (;;) {
    const sizes = tools.map((entry) => parameterBytes(entry.tool));
    const total = readBytes + sizes.reduce((sum, size) => sum + size, 0);
    if (total <= HOST_MAX_TOTAL_TOOL_PARAMETERS_BYTES && sizes.every((size) => size <= HOST_MAX_TOOL_PARAMETERS_BYTES)) break;
    let largest = 0;
    for (let i = 1; i < sizes.length; i += 1) if (sizes[i] > sizes[largest]) largest = i;
    const tool = tools[largest];
    const carriesBlocks = operations.some((entry) => tool.operationIds.includes(entry.descriptor.op) && entry.blockTargets.length > 0);
    if (carriesBlocks) {
      const next: DocumentActionOperationEntry[] = [];
      for (const entry of operations) {
        if (!tool.operationIds.includes(entry.descriptor.op) || entry.blockTargets.length === 0) {
          next.push(entry);
          continue;
        }
        const stripped = entryOf({ ...entry, blockTargets: [] });
        if (stripped) next.push(stripped);
      }
      operations = next;
    } else leaveOut(tool);
    tools = toolsFor(operations, context);
  }
  return { operations, tools };
}

export async function buildDocumentActionToolRegistry(context: DocumentActionToolContext): Promise<DocumentActionToolRegistry> {
  const { snapshot, validate } = await loadDocumentActionContract();
  const built: DocumentActionOperationEntry[] = [];
  for (const descriptor of snapshot.operationCatalog) {
    if (descriptor.modelSafe !== true) continue;
    const entry = entryOf(draftFor(descriptor, context));
    if (entry) built.push(entry);
  }
  const { operations, tools } = fitHostLimits(built, context);
  const registry: DocumentActionToolRegistry = deepFreeze({
    schemaVersion: snapshot.schemaVersion,
    operationIds: operations.map((entry) => entry.descriptor.op),
    operations,
    tools,
    maxOperations: snapshot.maxOperations,
  });
  validators.set(registry, validate);
  return registry;
}

export function findTool(registry: DocumentActionToolRegistry, name: string): DocumentActionToolEntry | undefined {
  return registry.tools.find((tool) => tool.name === name);
}

export function findOperation(registry: DocumentActionToolRegistry, op: string): DocumentActionOperationEntry | undefined {
  return registry.operations.find((entry) => entry.descriptor.op === op);
}

function targetAllowed(entry: DocumentActionOperationEntry, target: Readonly<Record<string, unknown>>): boolean {
  switch (target.kind) {
    case 'context':
      return entry.allowsContextTarget;
    case 'document':
      return entry.allowsDocumentTarget && target.scope === 'body';
    case 'block':
      return entry.blockTargets.some((block) => block.nodeType === target.nodeType && block.nodeId === target.nodeId);
    default:
      return entry.allowsLiteralTextTarget;
  }
}

/** Checks one proposed operation against the registry; throws the message the model gets back. */
export function checkDocumentActionOperation(registry: DocumentActionToolRegistry, op: string, target: object, args: Record<string, unknown>): void {
  const entry = findOperation(registry, op);
  // An operation the engine does not call model-safe is never run for the model, whatever a registry lists.
  if (!entry || entry.descriptor.modelSafe !== true) throw new Error(`AI 请求了当前上下文未开放的文档操作：${op}。`);
  if (!targetAllowed(entry, target as Readonly<Record<string, unknown>>)) throw new Error(`AI 为 ${op} 提交了不受当前上下文允许的目标。`);
  const validate = validators.get(registry) ?? validateJsonSchema;
  if (!validate(args, entry.descriptor.argsSchema)) throw new Error(`AI 请求的 ${op} 参数不符合 SuperDoc 的精确操作契约。`);
}

export function buildDocumentToolRules(registry: DocumentActionToolRegistry): string {
  const documentTarget = registry.operations.some((entry) => entry.allowsDocumentTarget);
  const lines = [
    '你是一个具备多种严格类型文档工具的 Agent，而不是一次性 JSON 生成器。',
    '普通提问、解释、总结、能力介绍和必要澄清可以直接用自然语言回答并结束；不要为了结束回答而调用文档工具。',
    '只有用户明确要求改变文档时才调用文档修改工具。自然语言永远不能证明修改已经应用、验证或保存；这些状态只由客户端 Diff、确认和回执产生。',
    '客户端不会使用关键词、正则表达式或本地意图分类器决定是否开放工具；安全工具会在普通问答和修改请求中保持可用。',
    '是否调用工具、选择全文正文还是活动对象，必须由你根据当前用户原话、自然语言历史和客户端事实自行判断。',
    '只有用户明确要求修改、插入、删除、排版、创建或调整文档内容时才调用文档工具；普通提问、解释、总结、分析直接回答。',
    '若用户的修改意图、作用范围或替换内容不明确，先用自然语言追问，不得猜测并调用工具。',
    '工具名称已经确定操作类型；不得在参数中增加 op，也不得把一种工具的参数交给另一种工具。',
    '一个工具调用表示一个精确修改。确有必要时可以在同一轮调用多个不同工具，它们会被合并成一个待确认的原子计划。',
    '只能选择本次实际提供的工具，并严格遵守各自 target 与 args Schema；不得自创字段、单位、对象 ID、工具名或表格 command。',
    '如果某项操作出现在下方可用能力或工具 Schema 中，就不得声称它不受支持，也不得把用户推回 Word 手动处理。',
    "若用户当前原话明确指向活动选区或已绑定对象，使用 target={kind:'context'}；若用户明确指向全文，不得因为页面上存在活动对象而改用 context。",
    '修改非当前绑定对象时，只能使用工具 Schema 明确列出的 block id，或复制文档上下文中的字面文本作为 text target；绝不编造 id，绝不使用正则表达式。',
    '用户要求的对象或范围没有对应的精确 target 分支时，不得用邻近段落、字面文本或其他对象近似替代。',
  ];
  if (documentTarget) {
    lines.push(
      "当前 document_apply_format 工具已开放全文正文目标。当用户明确要求统一全文字体、字号或其他字符格式时，必须选择 target={kind:'document',scope:'body'}；不要枚举段落、不要按上下文截取内容逐段提交。该目标覆盖正文、列表和表格内文字，但不冒充页眉、页脚或脚注。",
      '统一全部脚本字体使用 args.inline.fontFamily；仅更改中文/东亚文字字体并保留西文字体时使用 args.inline.rFonts.eastAsia。document_apply_format 示例：{"summary":"统一全文中文字体为楷体","target":{"kind":"document","scope":"body"},"args":{"inline":{"rFonts":{"eastAsia":"KaiTi"}}}}',
      '字号使用数值型磅值 args.inline.fontSize，例如用户随后要求“全文字号设为 16”时提交：{"summary":"统一全文正文字号为 16 磅","target":{"kind":"document","scope":"body"},"args":{"inline":{"fontSize":16}}}。format.apply 是补丁语义：只提交用户本轮要求改变的字段，未提交的字体、字号、颜色和其他格式必须保留；不得为了“完整”而重发或覆盖上一轮已应用的字段。',
    );
  }
  lines.push(
    "字面文本可能重复时优先 occurrence='exactlyOne'；只有用户明确要求全部替换时才使用 occurrence='all'。",
    '表格修改或 document_create_table 每次只能提交一个结构修改，不得与其他修改工具混合。',
    'preconditions 只用于验证文档上下文中的精确字面文本数量，不会修改文档；不要把普通修改塞进 preconditions。',
    '所有修改计划都会先由本地 SuperDoc dry-run，展示真实差异，并等待用户明确确认；确认后才会直接、原子写入文档。',
    '工具调用只代表提出修改计划，不代表修改已经发生；不要声称已经完成、已经应用或已经保存，最终结果由客户端反馈。',
    '如果工具结果报告 validation_error、dry_run_error 或 atomic_plan_rejected，必须根据 error.path、error.message 和当前工具 Schema 修正参数，并重新提交完整计划，不得要求用户处理内部协议字段。',
    `工具调用失败时，根据工具结果自行修正并重新提交完整计划，不要向用户展示内部重试过程。当工具结果明确标记 consecutiveFailures=${MAX_CONSECUTIVE_TOOL_FAILURES} 时，下一轮不会再提供工具；直接用自然语言向用户说明“${TERMINAL_TOOL_FAILURE_MESSAGE}”，并结束本轮。`,
  );
  if (registry.tools.length === 0) {
    lines.push('当前冻结上下文没有可安全、精确绑定的修改操作，因此本次请求未提供文档修改工具。可以正常回答只读问题；若用户要求修改，请说明需要重新选择一个受支持的文字、段落、表格或单元格对象。');
    return lines.join('\n');
  }
  if (registry.operationIds.includes('tables.delete')) {
    lines.push('删除整个已选表格必须使用 document_edit_table 的 command=tables.delete，target 优先使用 context（若 Schema 提供）或工具中明确列出的 table block，args 必须是 {}。tables.clearContents 只清空单元格内容并保留表格结构，二者不可混用。');
  }
  if (registry.operations.some((entry) => entry.descriptor.op === 'text.rewrite' && entry.allowsContextTarget)) {
    lines.push('当 <selection_structure> 表明可信文字选区跨越多个文本块时，document_rewrite_text 必须显式提供 structureMode，并逐块使用 replacement.blocks；用户要求“每个、分别、逐段”处理或未明确要求重组时，使用 preserve-blocks 且块数必须保持一致。只有用户明确要求合并、拆分或重组段落时才使用 reshape-blocks。');
  }
  lines.push('当前上下文可用的严格类型工具如下：');
  for (const tool of registry.tools) {
    const items = tool.operationIds.map((op) => {
      const d = findOperation(registry, op)?.descriptor;
      return `${op}：${d?.usage ?? ''}；args 示例：${compact(d?.exampleArgs ?? {})}`;
    });
    lines.push(`- ${tool.name}：${items.join('；')}`);
  }
  return lines.join('\n');
}
