import { beforeEach, describe, expect, test } from 'vitest';
import { setDocumentActionContractLoader } from './documentActionCatalog';
import {
  buildDocumentActionToolRegistry,
  buildDocumentToolRules,
  checkDocumentActionOperation,
  findOperation,
  findTool,
  type BlockTarget,
  type DocumentActionToolContext,
  type DocumentActionToolRegistry,
} from './documentActionTools';
import { HOST_MAX_TOOL_PARAMETERS_BYTES, HOST_MAX_TOTAL_TOOL_PARAMETERS_BYTES, utf8ByteLength } from './hostLimits';
import { buildReadToolDefinitions } from './readTools';
import { catalogDouble, contractDouble } from './testing/contractDouble';

beforeEach(() => setDocumentActionContractLoader(async () => contractDouble()));

const block = (nodeType: string, nodeId: string): BlockTarget => ({ kind: 'block', nodeType, nodeId });
const context = (change: Partial<DocumentActionToolContext> = {}): DocumentActionToolContext => ({
  label: '当前文档',
  ...change,
  scope: { document: false, blockTargets: [], literalText: '', ...(change.scope ?? {}) },
});
const selection = { kind: 'selection' as const, target: { kind: 'selection', start: { kind: 'text', blockId: 'P1', offset: 0 }, end: { kind: 'text', blockId: 'P2', offset: 3 } } };
const params = (registry: DocumentActionToolRegistry, name: string) => findTool(registry, name)!.tool.function.parameters as Record<string, any>;

describe('registry shapes per context', () => {
  test('nothing disclosed: no operations, no tools, the no-tools rules', async () => {
    const registry = await buildDocumentActionToolRegistry(context({ scope: { document: false, blockTargets: [], literalText: '  ' } }));
    expect(registry.operations).toEqual([]);
    expect(registry.tools).toEqual([]);
    expect(Object.keys(registry)).toEqual(['schemaVersion', 'operationIds', 'operations', 'tools', 'maxOperations']);
    const rules = buildDocumentToolRules(registry).split('\n');
    expect(rules.at(-1)).toBe('当前冻结上下文没有可安全、精确绑定的修改操作，因此本次请求未提供文档修改工具。可以正常回答只读问题；若用户要求修改，请说明需要重新选择一个受支持的文字、段落、表格或单元格对象。');
    expect(rules).toHaveLength(22); // the fixed lines without the three whole-body ones, then the no-tools line
  });

  test('white-space literal text gives no literal branch, no assert and no preconditions', async () => {
    const registry = await buildDocumentActionToolRegistry(context({ binding: selection, scope: { document: false, blockTargets: [], literalText: ' \n ' } }));
    expect(registry.operationIds).not.toContain('assert');
    for (const tool of registry.tools) expect(tool.tool.function.parameters.properties).not.toHaveProperty('preconditions');
    expect(JSON.stringify(registry.tools)).not.toContain('"const":"text"');
  });

  test('a selection binding offers the context only where the catalogue allows a selection', async () => {
    const registry = await buildDocumentActionToolRegistry(context({ binding: selection }));
    expect(registry.operations.filter((entry) => entry.allowsContextTarget).map((entry) => entry.descriptor.op)).toEqual(['text.rewrite', 'text.insert', 'text.delete', 'format.apply']);
    expect(registry.tools.map((tool) => tool.name)).toEqual(['document_rewrite_text', 'document_insert_text', 'document_delete_text', 'document_apply_format']);
    expect(params(registry, 'document_insert_text').properties.target).toEqual({
      type: 'object',
      description: 'The exact trusted selection or object bound by the client for this request.',
      properties: { kind: { const: 'context' } },
      required: ['kind'],
      additionalProperties: false,
    });
  });

  test('a block binding on a table offers the context to table operations only', async () => {
    const registry = await buildDocumentActionToolRegistry(context({ binding: block('table', 'T1'), scope: { document: false, blockTargets: [block('table', 'T1')], literalText: '' } }));
    expect(registry.operations.filter((entry) => entry.allowsContextTarget).map((entry) => entry.descriptor.op)).toEqual(['tables.delete', 'tables.clearContents']);
    const table = findTool(registry, 'document_edit_table')!;
    expect(table.operationIds).toEqual(['tables.delete', 'tables.clearContents']);
    expect(registry.tools.at(-1)!.name).toBe('document_edit_table');
    const rules = buildDocumentToolRules(registry);
    expect(rules).toContain('删除整个已选表格必须使用 document_edit_table 的 command=tables.delete');
    expect(rules).not.toContain('当 <selection_structure>');
  });

  test('repeated blocks give one enum entry; two block types give two branches in first-seen order', async () => {
    const registry = await buildDocumentActionToolRegistry(
      context({ scope: { document: false, blockTargets: [block('heading', 'H1'), block('paragraph', 'P1'), block('heading', 'H1'), block('paragraph', 'P2'), block('image', 'I1')], literalText: '' } }),
    );
    const entry = findOperation(registry, 'text.delete')!;
    expect(entry.blockTargets).toEqual([block('heading', 'H1'), block('paragraph', 'P1'), block('paragraph', 'P2')]);
    const branches = (entry.targetSchema as { oneOf: any[] }).oneOf;
    expect(branches.map((branch) => [branch.properties.nodeType.const, branch.properties.nodeId.enum])).toEqual([
      ['heading', ['H1']],
      ['paragraph', ['P1', 'P2']],
    ]);
    expect(Object.keys(branches[0])).toEqual(['type', 'description', 'properties', 'required', 'additionalProperties']);
  });

  test('every branch kind in order, with preconditions from assert', async () => {
    const registry = await buildDocumentActionToolRegistry(context({ binding: selection, scope: { document: true, blockTargets: [block('paragraph', 'P1')], literalText: '甲乙丙' } }));
    const schema = params(registry, 'document_apply_format');
    expect(Object.keys(schema)).toEqual(['type', 'properties', 'required', 'additionalProperties']);
    expect(Object.keys(schema.properties)).toEqual(['summary', 'target', 'args', 'preconditions']);
    expect(schema.required).toEqual(['summary', 'target', 'args']);
    expect(schema.properties.target.oneOf.map((branch: any) => branch.properties.kind.const)).toEqual(['context', 'document', 'block', 'text']);
    expect(schema.properties.preconditions.items.properties.target).toEqual(findOperation(registry, 'assert')!.targetSchema);
    expect(schema.properties.summary).toEqual({ type: 'string', minLength: 1, maxLength: 500, description: 'A concise user-facing Chinese description of this exact document change.' });
    const description = findTool(registry, 'document_apply_format')!.tool.function.description;
    expect(description).toBe(
      'Propose exactly one format.apply operation for the frozen context "当前文档". Step description of format.apply. Use format.apply when asked. Valid args example: {"inline":{"fontFamily":"楷体"}}. The application will validate locally, show a dry-run diff, and require explicit user confirmation. A tool call is a proposal, never a completed change.',
    );
    const rules = buildDocumentToolRules(registry);
    expect(rules).toContain('当前 document_apply_format 工具已开放全文正文目标。');
    expect(rules.split('\n').find((line) => line.startsWith('- document_apply_format：'))).toMatch(/^- document_apply_format：format\.apply：Use format\.apply when asked\.；args 示例：\{"inline":\{"fontFamily":"楷体"\}\}$/);
  });

  test.each([
    { blockCount: 3, widened: true },
    { blockCount: 1, widened: false },
    { blockCount: undefined, widened: false },
  ])('a rewrite of a selection of $blockCount blocks', async ({ blockCount, widened }) => {
    const registry = await buildDocumentActionToolRegistry(context({ binding: selection, selectionStructure: blockCount === undefined ? undefined : { blockCount } }));
    const schema = params(registry, 'document_rewrite_text');
    const catalogueArgs = catalogDouble()[1].argsSchema;
    if (widened) {
      expect(schema.required).toEqual(['summary', 'target', 'args', 'structureMode']);
      expect(Object.keys(schema.properties)).toEqual(['summary', 'target', 'args', 'structureMode']);
      expect(schema.properties.args.properties.replacement.properties.blocks.description).toBe('Return one item per resulting text block. preserve-blocks requires exactly 3 items.');
      expect(Object.keys(schema.properties.args)).toEqual(Object.keys(catalogueArgs));
      expect(schema.properties.args.required).toEqual(['replacement']);
      // the check still uses the catalogue's own schema
      expect(findOperation(registry, 'text.rewrite')!.descriptor.argsSchema).toEqual(catalogueArgs);
    } else {
      expect(schema.required).toEqual(['summary', 'target', 'args']);
      expect(schema.properties.args).toEqual(catalogueArgs);
    }
  });

  test('the table tool: model-safe operations in catalogue order, branch shape and description', async () => {
    const registry = await buildDocumentActionToolRegistry(context({ scope: { document: false, blockTargets: [block('table', 'T1'), block('tableCell', 'C1')], literalText: '' } }));
    const table = findTool(registry, 'document_edit_table')!;
    expect(table).toMatchObject({ kind: 'table', operationIds: ['tables.delete', 'tables.clearContents', 'tables.setCellText'] });
    const schema = table.tool.function.parameters as any;
    expect(schema.required).toEqual(['summary', 'action']);
    const branch = schema.properties.action.oneOf[2];
    expect(Object.keys(branch)).toEqual(['type', 'title', 'description', 'properties', 'required', 'additionalProperties']);
    expect(branch.title).toBe('tables.setCellText');
    expect(branch.description).toBe('Step description of tables.setCellText. Use tables.setCellText when asked. Valid args example: {"text":"单元格"}');
    expect(branch.properties.command).toEqual({ const: 'tables.setCellText', description: 'Use tables.setCellText when asked.' });
    expect(table.tool.function.description).toBe(
      'Propose exactly one table mutation for the frozen context "当前文档". Choose one command from the exact action branches. Deleting a whole table uses tables.delete; tables.clearContents preserves the table structure. The application validates locally, shows a dry-run diff, and requires explicit confirmation.',
    );
    expect(JSON.stringify(registry)).not.toContain('tables.move');
  });

  test('the rules text: conditional lines and one line per tool', async () => {
    const registry = await buildDocumentActionToolRegistry(context({ binding: selection, selectionStructure: { blockCount: 2 }, scope: { document: false, blockTargets: [block('table', 'T1')], literalText: '甲' } }));
    const lines = buildDocumentToolRules(registry).split('\n');
    expect(lines[0]).toBe('你是一个具备多种严格类型文档工具的 Agent，而不是一次性 JSON 生成器。');
    expect(lines.some((line) => line.startsWith('当前 document_apply_format 工具已开放全文正文目标。'))).toBe(false);
    expect(lines).toContain('工具调用失败时，根据工具结果自行修正并重新提交完整计划，不要向用户展示内部重试过程。当工具结果明确标记 consecutiveFailures=5 时，下一轮不会再提供工具；直接用自然语言向用户说明“我暂时无法生成符合当前文档协议的安全修改方案。文档没有被更改，请换一种表达或重新选择目标后再试。”，并结束本轮。');
    const heading = lines.indexOf('当前上下文可用的严格类型工具如下：');
    expect(lines[heading - 2].startsWith('删除整个已选表格必须使用 document_edit_table')).toBe(true);
    expect(lines[heading - 1].startsWith('当 <selection_structure> 表明可信文字选区跨越多个文本块时')).toBe(true);
    expect(lines.slice(heading + 1).map((line) => line.slice(0, line.indexOf('：')))).toEqual(registry.tools.map((tool) => `- ${tool.name}`));
    expect(lines.at(-1)).toBe('- document_edit_table：tables.delete：Use tables.delete when asked.；args 示例：{}；tables.clearContents：Use tables.clearContents when asked.；args 示例：{}');
    expect(lines.every((line) => line.length > 0)).toBe(true);
  });

  test('the registry is frozen all the way down', async () => {
    const registry = await buildDocumentActionToolRegistry(context({ binding: selection, scope: { document: true, blockTargets: [block('paragraph', 'P1')], literalText: 'x' } }));
    const frozen = (value: unknown): boolean => value === null || typeof value !== 'object' || (Object.isFrozen(value) && Object.values(value).every(frozen));
    expect(frozen(registry)).toBe(true);
  });

  test('an operation without a tool name fails the build', async () => {
    const catalog = [...catalogDouble(), { ...catalogDouble()[5], op: 'create.list' }];
    setDocumentActionContractLoader(async () => contractDouble({ DOCUMENT_ACTION_OPERATION_CATALOG: catalog, DOCUMENT_ACTION_OPERATION_IDS: catalog.map((entry) => entry.op) }));
    await expect(buildDocumentActionToolRegistry(context({ scope: { document: false, blockTargets: [block('paragraph', 'P1')], literalText: '' } }))).rejects.toThrow('缺少 create.list 对应的 Agent 工具注册。');
  });
});

describe('checkDocumentActionOperation', () => {
  test.each([
    { name: 'an operation not offered', op: 'tables.delete', target: { kind: 'block', nodeType: 'table', nodeId: 'T1' }, args: {}, message: 'AI 请求了当前上下文未开放的文档操作：tables.delete。' },
    { name: 'a context target without a binding', op: 'text.delete', target: { kind: 'context' }, args: {}, message: 'AI 为 text.delete 提交了不受当前上下文允许的目标。' },
    { name: 'a document target where none is open', op: 'format.apply', target: { kind: 'document', scope: 'body' }, args: { inline: { fontSize: 12 } }, message: 'AI 为 format.apply 提交了不受当前上下文允许的目标。' },
    { name: 'a block not disclosed', op: 'text.delete', target: { kind: 'block', nodeType: 'paragraph', nodeId: 'P9' }, args: {}, message: 'AI 为 text.delete 提交了不受当前上下文允许的目标。' },
    { name: 'a block of the wrong type', op: 'text.delete', target: { kind: 'block', nodeType: 'heading', nodeId: 'P1' }, args: {}, message: 'AI 为 text.delete 提交了不受当前上下文允许的目标。' },
    { name: 'arguments outside the schema', op: 'text.delete', target: { kind: 'block', nodeType: 'paragraph', nodeId: 'P1' }, args: { extra: 1 }, message: 'AI 请求的 text.delete 参数不符合 SuperDoc 的精确操作契约。' },
    { name: 'a sound operation', op: 'text.delete', target: { kind: 'text', pattern: '甲', occurrence: 'first' }, args: {}, message: null },
  ])('$name', async ({ op, target, args, message }) => {
    const registry = await buildDocumentActionToolRegistry(context({ scope: { document: false, blockTargets: [block('paragraph', 'P1')], literalText: '甲乙' } }));
    const run = () => checkDocumentActionOperation(registry, op, target, args);
    if (message) expect(run).toThrow(message);
    else expect(run).not.toThrow();
  });

  test('an operation that is not model-safe is refused even when a registry lists it', async () => {
    const registry = await buildDocumentActionToolRegistry(context({ binding: block('table', 'T1'), scope: { document: false, blockTargets: [block('table', 'T1')], literalText: '' } }));
    const move = catalogDouble().find((entry) => entry.op === 'tables.move')!;
    const tampered: DocumentActionToolRegistry = {
      ...registry,
      operationIds: [...registry.operationIds, 'tables.move'],
      operations: [...registry.operations, { descriptor: move, allowsContextTarget: true, allowsDocumentTarget: false, blockTargets: [block('table', 'T1')], allowsLiteralTextTarget: false, targetSchema: {} }],
    };
    expect(() => checkDocumentActionOperation(tampered, 'tables.move', { kind: 'context' }, {})).toThrow('AI 请求了当前上下文未开放的文档操作：tables.move。');
  });
});

describe('tools within the host limits', () => {
  const id = (prefix: string, i: number) => `${prefix}-0d6f3c1e-7a44-4b1f-9e2a-${String(i).padStart(12, '0')}`;
  const readBytes = buildReadToolDefinitions().reduce((sum, tool) => sum + utf8ByteLength(JSON.stringify(tool.function.parameters)), 0);
  const sizes = (registry: DocumentActionToolRegistry) => registry.tools.map((tool) => utf8ByteLength(JSON.stringify(tool.tool.function.parameters)));

  test('a table of 2,000 cells: the table tool drops its cell branches and stays offered', async () => {
    const cells = Array.from({ length: 2_000 }, (_, i) => block('tableCell', id('cell', i)));
    const registry = await buildDocumentActionToolRegistry(context({ binding: block('table', 'T1'), scope: { document: false, blockTargets: [block('table', 'T1'), ...cells], literalText: '' } }));
    const table = findTool(registry, 'document_edit_table')!;
    expect(table.operationIds).toEqual(['tables.delete', 'tables.clearContents']); // setCellText had cell targets only
    for (const size of sizes(registry)) expect(size).toBeLessThanOrEqual(HOST_MAX_TOOL_PARAMETERS_BYTES);
    // the plan check agrees with what the schema offers
    expect(() => checkDocumentActionOperation(registry, 'tables.clearContents', cells[0], {})).toThrow('AI 为 tables.clearContents 提交了不受当前上下文允许的目标。');
    expect(() => checkDocumentActionOperation(registry, 'tables.clearContents', { kind: 'context' }, {})).not.toThrow();
  });

  test('many disclosed paragraphs: the largest tools lose their block branches until the total fits', async () => {
    const paragraphs = Array.from({ length: 2_300 }, (_, i) => block('paragraph', id('para', i)));
    const registry = await buildDocumentActionToolRegistry(context({ binding: selection, scope: { document: false, blockTargets: paragraphs, literalText: '甲' } }));
    const each = sizes(registry);
    expect(readBytes + each.reduce((a, b) => a + b, 0)).toBeLessThanOrEqual(HOST_MAX_TOTAL_TOOL_PARAMETERS_BYTES);
    for (const size of each) expect(size).toBeLessThanOrEqual(HOST_MAX_TOOL_PARAMETERS_BYTES);
    const withBlocks = registry.operations.filter((entry) => entry.blockTargets.length > 0).map((entry) => entry.descriptor.op);
    const withoutBlocks = registry.operations.filter((entry) => entry.blockTargets.length === 0 && entry.descriptor.op !== 'assert').map((entry) => entry.descriptor.op);
    expect(withBlocks.length).toBeGreaterThan(0);
    expect(withoutBlocks.length).toBeGreaterThan(0);
    // create.paragraph targets blocks only: left without them, it is not offered
    expect(registry.operationIds.includes('create.paragraph')).toBe(withBlocks.includes('create.paragraph'));
    expect(registry.tools.map((tool) => tool.name)).toEqual(registry.operationIds.filter((op) => op !== 'assert').map((op) => ({ 'text.rewrite': 'document_rewrite_text', 'text.insert': 'document_insert_text', 'text.delete': 'document_delete_text', 'format.apply': 'document_apply_format', 'create.paragraph': 'document_create_paragraph', 'create.table': 'document_create_table' })[op]));
  });

  test('a tool whose description alone is too long is left out', async () => {
    const registry = await buildDocumentActionToolRegistry(context({ label: '长'.repeat(1_900), binding: selection }));
    expect(registry.tools).toEqual([]);
    expect(registry.operationIds).toEqual([]);
  });
});
