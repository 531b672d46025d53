// Against the engine's own contract module: the catalogue passes the check,
// registries for representative contexts stay within the host's limits, and
// the shared schema validator behaves as the assistant relies on.
import { beforeAll, describe, expect, test } from 'vitest';
import { documentActionContractAvailable, loadDocumentActionCatalog, setDocumentActionContractLoader, validateJsonSchema } from './documentActionCatalog';
import { buildDocumentActionToolRegistry, buildDocumentToolRules, type BlockTarget, type DocumentActionToolContext } from './documentActionTools';
import { HOST_MAX_TOOLS, HOST_MAX_TOOL_DESCRIPTION_CHARACTERS, HOST_MAX_TOOL_PARAMETERS_BYTES, HOST_MAX_TOTAL_TOOL_PARAMETERS_BYTES, utf8ByteLength } from './hostLimits';
import { selectRequestTools } from './readTools';

const present = documentActionContractAvailable();
if (!present) test.skip('real-contract tests: document-engine/contract.ts is not on this branch yet', () => {});

const block = (nodeType: string, nodeId: string): BlockTarget => ({ kind: 'block', nodeType, nodeId });
const uuid = (i: number) => `${String(i).padStart(8, '0')}-4c2f-4b8e-9a1d-7f3e2b6c9d01`;

describe.runIf(present)('the engine contract module', () => {
  beforeAll(() => setDocumentActionContractLoader(null));

  test('its catalogue passes the contract check', async () => {
    const snapshot = await loadDocumentActionCatalog();
    expect(snapshot.schemaVersion).toBe('vrel-document-actions/1.2');
    expect(snapshot.operationIds).toHaveLength(46);
    expect(snapshot.maxOperations).toBe(50);
    expect(snapshot.operationCatalog.filter((d) => !d.modelSafe).map((d) => d.op)).toEqual(['tables.move', 'tables.setStyle', 'structural.insert', 'structural.replace']);
  });

  const paragraphs = Array.from({ length: 60 }, (_, i) => block('paragraph', uuid(i)));
  const cells = Array.from({ length: 1_200 }, (_, i) => block('tableCell', uuid(10_000 + i)));
  const cellParagraphs = Array.from({ length: 1_200 }, (_, i) => block('paragraph', uuid(20_000 + i)));
  const contexts: [string, DocumentActionToolContext][] = [
    ['no active object', { label: '当前文档', scope: { document: true, blockTargets: paragraphs, literalText: '正文内容。'.repeat(2_000) } }],
    [
      'a selection of three blocks',
      {
        label: '当前选区',
        binding: { kind: 'selection', target: { kind: 'selection', start: { kind: 'text', blockId: uuid(0), offset: 0 }, end: { kind: 'text', blockId: uuid(2), offset: 4 } } },
        selectionStructure: { blockCount: 3 },
        scope: { document: true, blockTargets: paragraphs.slice(0, 3), literalText: '选中的三段文字' },
      },
    ],
    ['a table of 1,200 cells', { label: '当前表格', binding: block('table', uuid(99_999)), scope: { document: true, blockTargets: [block('table', uuid(99_999)), ...cells, ...cellParagraphs], literalText: '单元格 '.repeat(5_000) } }],
    ['literal text only', { label: '当前文档', scope: { document: false, blockTargets: [], literalText: 'The quick brown fox. '.repeat(2_000) } }],
  ];

  test.each(contexts)('%s: the tools sent stay within the host limits', async (_name, context) => {
    const registry = await buildDocumentActionToolRegistry(context);
    const { tools } = selectRequestTools(registry, true);
    expect(tools.length).toBeLessThanOrEqual(HOST_MAX_TOOLS);
    let total = 0;
    for (const tool of tools) {
      expect(tool.function.description.length).toBeLessThanOrEqual(HOST_MAX_TOOL_DESCRIPTION_CHARACTERS);
      const bytes = utf8ByteLength(JSON.stringify(tool.function.parameters));
      expect(bytes).toBeLessThanOrEqual(HOST_MAX_TOOL_PARAMETERS_BYTES);
      total += bytes;
    }
    expect(total).toBeLessThanOrEqual(HOST_MAX_TOTAL_TOOL_PARAMETERS_BYTES);
    expect(registry.tools.length).toBeGreaterThan(0);
    expect(buildDocumentToolRules(registry)).toContain('当前上下文可用的严格类型工具如下：');
    // Withheld operations are offered by no tool, neither as an operation nor
    // by name anywhere in what is sent; a longer model-safe name that merely
    // begins with a withheld one (tables.setStyleOption) is not a leak.
    const withheld = ['tables.move', 'tables.setStyle', 'structural.insert', 'structural.replace'];
    expect(registry.tools.flatMap((tool) => tool.operationIds).filter((op) => withheld.includes(op))).toEqual([]);
    expect(JSON.stringify(registry.tools)).not.toMatch(/\b(?:tables\.move|tables\.setStyle|structural\.\w+)\b/);
  });

  // A small table: it, its cells and their paragraphs are all targetable and
  // nothing has to give way to the host limits, so every table operation the
  // model may use is offered, and only those.
  test('a small table offers every model-safe table operation, in catalogue order', async () => {
    const snapshot = await loadDocumentActionCatalog();
    const table = block('table', uuid(99_999));
    const small = [table, ...cells.slice(0, 4), ...cellParagraphs.slice(0, 4)];
    const registry = await buildDocumentActionToolRegistry({ label: '当前表格', binding: table, scope: { document: true, blockTargets: small, literalText: '单元格' } });
    const safeTableOps = snapshot.operationCatalog.filter((d) => d.domain === 'tables' && d.modelSafe).map((d) => d.op);
    expect(safeTableOps).toContain('tables.setStyleOption');
    expect(registry.tools.find((tool) => tool.name === 'document_edit_table')?.operationIds).toEqual(safeTableOps);
  });

  test.each([
    ['2.0 is an integer', 2.0, { type: 'integer' }, true],
    ['2.5 is not', 2.5, { type: 'integer' }, false],
    ['2^53 is not a safe integer', 9007199254740992, { type: 'integer' }, false],
    ['auto matches the colour pattern', 'auto', { type: 'string', pattern: '^(?:[0-9A-Fa-f]{6}|auto)$' }, true],
    ['six hex digits match', 'a1B2c3', { type: 'string', pattern: '^(?:[0-9A-Fa-f]{6}|auto)$' }, true],
    ['a # before them does not', '#a1B2c3', { type: 'string', pattern: '^(?:[0-9A-Fa-f]{6}|auto)$' }, false],
    ['a list of types rejects a string', 'x', { type: ['string', 'null'] }, false],
    ['a list of types rejects null', null, { type: ['string', 'null'] }, false],
    ['an undeclared key where additionalProperties is false', { a: 1, b: 2 }, { type: 'object', properties: { a: {} }, additionalProperties: false }, false],
    ['an undeclared key where additionalProperties is true', { a: 1, b: 2 }, { type: 'object', properties: { a: {} }, additionalProperties: true }, true],
    ['an undeclared key where additionalProperties is a schema', { a: 1, b: 'x' }, { type: 'object', properties: { a: {} }, additionalProperties: { type: 'number' } }, true],
    ['a const object in another key order', { b: 1, a: 2 }, { const: { a: 2, b: 1 } }, false],
    ['a const object in the same order', { a: 2, b: 1 }, { const: { a: 2, b: 1 } }, true],
    ['const null', null, { const: null }, true],
    ['object keywords without a type apply to an object', {}, { required: ['a'] }, false],
    ['object keywords without a type let a non-object pass', 5, { required: ['a'] }, true],
    ['oneOf with both members satisfied', 3, { oneOf: [{ type: 'integer' }, { type: 'number' }] }, false],
    ['exclusiveMinimum at the bound', 0, { type: 'number', exclusiveMinimum: 0 }, false],
  ])('validateJsonSchema: %s', async (_name, value, schema, expected) => {
    await loadDocumentActionCatalog();
    expect(validateJsonSchema(value, schema)).toBe(expected);
  });
});
