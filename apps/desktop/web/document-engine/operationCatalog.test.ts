// @vitest-environment node
import { readdirSync, readFileSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { describe, expect, test } from 'vitest';
import {
  buildOperationCatalog,
  DOCUMENT_ACTION_BLOCK_TYPES,
  DOCUMENT_ACTION_OPERATION_CATALOG as CATALOG,
  DOCUMENT_ACTION_OPERATION_IDS as IDS,
  DOCUMENT_ACTION_SCHEMA_VERSION,
  INLINE_PROPERTY_KEYS,
  MAX_DOCUMENT_ACTION_OPERATIONS,
} from './operationCatalog';
import { DOCUMENT_API_STEP_LIST } from './stepList';
import { validateJsonSchema } from './jsonSchema';

const entry = (op: string) => CATALOG.find((candidate) => candidate.op === op)!;
const schemaOf = (op: string) => entry(op).argsSchema;

// The package keeps its step list in a private chunk; its text is read here.
function packageStepList(): [string, string, string, string][] {
  const chunks = resolve(__dirname, '../node_modules/superdoc/dist/chunks');
  const file = readdirSync(chunks).find((name) => name.startsWith('create-headless-toolbar-') && name.endsWith('.es.js'))!;
  const source = readFileSync(join(chunks, file), 'utf8');
  const start = source.indexOf('var STEP_OP_CATALOG_UNFROZEN = [');
  const list = source.slice(start, source.indexOf('];', start));
  return [...list.matchAll(/step\("([^"]+)", "([^"]+)", "([^"]+)"(, \{ surface: "internal" \})?/g)].map((m) => [m[1], m[2], m[3], m[4] ? 'internal' : 'public']);
}

// The assistant's acceptance rules for an engine's exports, as it applies them.
function acceptedByAssistant(version: unknown, ids: unknown, catalog: unknown, limit: unknown): string | null {
  if (version !== 'vrel-document-actions/1.2') return 'version';
  if (!Array.isArray(ids) || ids.length === 0 || new Set(ids).size !== ids.length) return 'ids';
  if (ids.some((id) => typeof id !== 'string' || !id || id === 'domain.command')) return 'ids';
  if (!Array.isArray(catalog) || catalog.length !== ids.length) return 'catalog';
  const record = (v: unknown) => v !== null && typeof v === 'object' && !Array.isArray(v);
  const ok = catalog.every(
    (d, i) =>
      record(d) &&
      d.op === ids[i] &&
      typeof d.usage === 'string' &&
      d.usage.trim() !== '' &&
      record(d.argsSchema) &&
      record(d.exampleArgs) &&
      record(d.target) &&
      typeof d.target.selection === 'boolean' &&
      typeof d.target.document === 'boolean' &&
      typeof d.target.literalText === 'boolean' &&
      Array.isArray(d.target.blockNodeTypes) &&
      typeof d.modelSafe === 'boolean' &&
      (d.modelSafe || (typeof d.unavailableReason === 'string' && d.unavailableReason.trim() !== '')),
  );
  if (!ok) return 'catalog';
  if (typeof limit !== 'number' || !Number.isInteger(limit) || limit < 1 || limit > 200) return 'limit';
  return null;
}

describe('ids and the step list', () => {
  test('the module’s copy of the step list is the package’s', () => {
    expect(DOCUMENT_API_STEP_LIST.map((e) => [e.opId, e.domain, e.description, e.surface])).toEqual(packageStepList());
    expect(DOCUMENT_API_STEP_LIST).toHaveLength(47);
  });

  test('46 public ids in step-list order, from assert to structural.replace, without the bridge op', () => {
    expect(IDS).toHaveLength(46);
    expect(IDS[0]).toBe('assert');
    expect(IDS[45]).toBe('structural.replace');
    expect(IDS).not.toContain('domain.command');
    expect(IDS).toEqual(DOCUMENT_API_STEP_LIST.filter((e) => e.surface === 'public').map((e) => e.opId));
    expect(IDS.filter((id) => id.startsWith('tables.'))).toHaveLength(36);
  });

  test('each entry carries op, domain and description of its step, then the contract’s members, in that order', () => {
    CATALOG.forEach((d, i) => {
      const step = DOCUMENT_API_STEP_LIST[i];
      expect([d.op, d.domain, d.description]).toEqual([step.opId, step.domain, step.description]);
      expect(Object.keys(d)).toEqual(['op', 'domain', 'description', 'usage', 'target', 'argsSchema', 'exampleArgs', 'modelSafe', ...(d.modelSafe ? [] : ['unavailableReason'])]);
    });
  });

  test('an internal step under a public id stops the load with its text', () => {
    const broken = DOCUMENT_API_STEP_LIST.map((e) => (e.opId === 'tables.sort' ? { ...e, domain: 'internal' } : e));
    expect(() => buildOperationCatalog(broken)).toThrowError('Missing canonical public document action operation: tables.sort');
  });

  test('a step the contract has no descriptor for yields an entry the assistant refuses', () => {
    const extended = [...DOCUMENT_API_STEP_LIST.slice(0, 46), { opId: 'tables.rotate', domain: 'tables', surface: 'public' as const, description: 'x' }];
    const { ids, catalog } = buildOperationCatalog(extended);
    expect(acceptedByAssistant(DOCUMENT_ACTION_SCHEMA_VERSION, ids, catalog, 50)).toBe('catalog');
  });
});

describe('model safety and targets', () => {
  test('exactly four entries are withheld from a model, each with its reason', () => {
    const withheld = CATALOG.filter((d) => !d.modelSafe);
    expect(withheld.map((d) => d.op)).toEqual(['tables.move', 'tables.setStyle', 'structural.insert', 'structural.replace']);
    for (const d of withheld) expect(d.unavailableReason).toMatch(/\S/);
    for (const d of CATALOG.filter((c) => c.modelSafe)) expect('unavailableReason' in d).toBe(false);
  });

  test('assert takes text targets only; only format.apply takes the document', () => {
    expect(entry('assert').target).toEqual({ selection: false, document: false, literalText: true, blockNodeTypes: [] });
    expect(CATALOG.filter((d) => d.target.document).map((d) => d.op)).toEqual(['format.apply']);
  });

  test('block-type lists keep the contract’s order', () => {
    const order = [...DOCUMENT_ACTION_BLOCK_TYPES] as string[];
    for (const d of CATALOG) {
      const positions = d.target.blockNodeTypes.map((t) => order.indexOf(t));
      expect(positions.every((p) => p >= 0)).toBe(true);
      expect([...positions].sort((a, b) => a - b)).toEqual(positions);
    }
    expect(entry('create.table').target.blockNodeTypes).toEqual(order);
    expect(entry('tables.insertRow').target.blockNodeTypes).toEqual(['table', 'tableRow']);
  });

  test('the inline patch lists the 43 keys in the Document API’s order', () => {
    expect(INLINE_PROPERTY_KEYS).toHaveLength(43);
    const inline = (schemaOf('format.apply').properties as Record<string, { properties: object }>).inline;
    expect(Object.keys(inline.properties)).toEqual(INLINE_PROPERTY_KEYS);
  });
});

describe('schemas', () => {
  test.each(CATALOG.map((d) => [d.op, d] as const))('%s: its example satisfies its schema', (_op, d) => {
    expect(validateJsonSchema(d.exampleArgs, d.argsSchema)).toBe(true);
  });

  test.each([
    ['tables.delete', {}, true],
    ['tables.delete', { any: 1 }, false],
    ['tables.unmergeCells', {}, true],
    ['tables.unmergeCells', { rowIndex: 0, columnIndex: 1 }, true],
    ['tables.unmergeCells', { rowIndex: 0 }, false],
    ['tables.setShading', { color: 'auto' }, true],
    ['tables.setShading', { color: 'EAF2F8' }, true],
    ['tables.setShading', { color: null }, true],
    ['tables.setShading', { color: '#EAF2F8' }, false],
    ['tables.setBorder', { edge: 'bottom', lineStyle: 'single', lineWeightPt: 0.5, color: null }, false],
    ['tables.setBorder', { edge: 'bottom', lineStyle: 'single', lineWeightPt: 0.5, color: '#000000' }, false],
    ['tables.setBorder', { edge: 'bottom', lineStyle: 'single', lineWeightPt: 0, color: '000000' }, false],
    ['tables.insertRow', {}, true],
    ['tables.insertRow', { position: 'above' }, true],
    ['tables.insertRow', { rowIndex: 2 }, false],
    ['tables.deleteRow', {}, true],
    ['tables.setRowOptions', { rowIndex: 0 }, false],
    ['tables.setRowOptions', { wAfter: { value: 0, type: 'nil' } }, true],
    ['tables.split', { rowIndex: 0 }, false],
    ['text.rewrite', { replacement: { text: 'a' } }, true],
    ['text.rewrite', { replacement: { blocks: [] } }, false],
    ['text.rewrite', { replacement: { text: 'a', blocks: [{ text: 'b' }] } }, false],
    ['format.apply', {}, false],
    ['format.apply', { inline: {} }, false],
    ['format.apply', { inline: { fontFamily: 'SimSun', fontSize: 12 } }, true],
    ['format.apply', { inline: { fontFamily: null, bold: null } }, true],
    ['format.apply', { inline: { fontFamily: '' } }, false],
    ['format.apply', { inline: { rFonts: { eastAsia: 'KaiTi', csTheme: null } } }, true],
    ['format.apply', { inline: { rFonts: {} } }, false],
    ['format.apply', { inline: { underline: { style: 'single' } } }, true],
    ['format.apply', { inline: { stylisticSets: [{ id: 1, val: null }] } }, false],
    ['format.apply', { inline: { vertAlign: 'middle' } }, false],
    ['create.heading', { position: 'before', level: 7, text: 'x' }, false],
    ['tables.convertFromText', { delimiter: { custom: ';' } }, true],
    ['tables.convertFromText', { delimiter: { custom: ';;' } }, false],
    ['tables.move', { destination: { kind: 'after', nodeId: '' } }, false],
    ['structural.insert', { content: [{ kind: 'paragraph', extra: true }] }, true],
    ['structural.insert', { content: [] }, false],
  ])('%s with %j: %s', (op, args, ok) => {
    expect(validateJsonSchema(args, schemaOf(op))).toBe(ok);
  });

  test('every object schema refuses extra members, except the structural content node', () => {
    const open: string[] = [];
    const pending: [string, unknown][] = CATALOG.map((d) => [d.op, d.argsSchema]);
    while (pending.length) {
      const [path, schema] = pending.pop()!;
      if (!schema || typeof schema !== 'object') continue;
      const s = schema as Record<string, unknown>;
      if (s.type === 'object' && s.additionalProperties !== false) open.push(path);
      for (const [key, value] of Object.entries(s)) pending.push([`${path}.${key}`, value]);
    }
    expect(open.every((path) => path.startsWith('structural.') && path.includes('.content.'))).toBe(true);
    expect(open.length).toBeGreaterThan(0);
  });
});

describe('immutability', () => {
  test.each([
    ['an entry member', () => ((CATALOG[0] as { usage: string }).usage = 'x')],
    ['a nested schema', () => (((schemaOf('tables.setBorder').properties as Record<string, Record<string, unknown>>).color).pattern = '.*')],
    ['a required list', () => (schemaOf('assert').required as string[]).push('x')],
    ['a target list', () => (entry('tables.insertRow').target.blockNodeTypes as string[]).push('image')],
    ['an example', () => ((entry('tables.mergeCells').exampleArgs.start as Record<string, number>).rowIndex = 9)],
    ['the catalogue', () => (CATALOG as unknown[]).push({})],
    ['the ids', () => ((IDS as string[])[0] = 'x')],
  ])('changing %s fails', (_name, change) => {
    expect(change).toThrow(TypeError);
  });
});

test('the exports pass the assistant’s acceptance rules', () => {
  expect(acceptedByAssistant(DOCUMENT_ACTION_SCHEMA_VERSION, IDS, CATALOG, MAX_DOCUMENT_ACTION_OPERATIONS)).toBeNull();
  expect(MAX_DOCUMENT_ACTION_OPERATIONS).toBe(50);
});
