import { afterEach, describe, expect, test, vi } from 'vitest';
import { checkDocumentActionContract, loadDocumentActionCatalog, setDocumentActionContractLoader, validateJsonSchema } from './documentActionCatalog';
import { catalogDouble, contractDouble } from './testing/contractDouble';

afterEach(() => setDocumentActionContractLoader(null));

const VERSION = 'SuperDoc 文档操作协议版本与 Vrel Office 不兼容。';
const IDS = 'SuperDoc 文档操作目录无效。';
const DESCRIPTORS = 'SuperDoc 文档操作描述契约无效或与操作目录不一致。';
const LIMIT = 'SuperDoc 文档操作数量限制无效。';

describe('checkDocumentActionContract', () => {
  const catalog = catalogDouble();
  const ids = catalog.map((entry) => entry.op);
  const changed = (i: number, change: Record<string, unknown>) => catalog.map((entry, k) => (k === i ? { ...entry, ...change } : entry));
  test.each([
    { name: 'another schema version', args: ['vrel-document-actions/1.1', ids, catalog, 50], message: VERSION },
    { name: 'no ids', args: ['vrel-document-actions/1.2', [], [], 50], message: IDS },
    { name: 'ids not a list', args: ['vrel-document-actions/1.2', 'assert', catalog, 50], message: IDS },
    { name: 'the bridge operation', args: ['vrel-document-actions/1.2', [...ids, 'domain.command'], catalog, 50], message: IDS },
    { name: 'a duplicated id', args: ['vrel-document-actions/1.2', [...ids.slice(0, -1), ids[0]], catalog, 50], message: IDS },
    { name: 'an empty id', args: ['vrel-document-actions/1.2', ['', ...ids.slice(1)], catalog, 50], message: IDS },
    { name: 'catalogue out of id order', args: ['vrel-document-actions/1.2', [ids[1], ids[0], ...ids.slice(2)], catalog, 50], message: DESCRIPTORS },
    { name: 'fewer descriptors than ids', args: ['vrel-document-actions/1.2', ids, catalog.slice(1), 50], message: DESCRIPTORS },
    { name: 'a blank usage', args: ['vrel-document-actions/1.2', ids, changed(2, { usage: '  ' }), 50], message: DESCRIPTORS },
    { name: 'a list as argsSchema', args: ['vrel-document-actions/1.2', ids, changed(2, { argsSchema: [] }), 50], message: DESCRIPTORS },
    { name: 'null exampleArgs', args: ['vrel-document-actions/1.2', ids, changed(2, { exampleArgs: null }), 50], message: DESCRIPTORS },
    { name: 'a selection flag that is not boolean', args: ['vrel-document-actions/1.2', ids, changed(2, { target: { ...catalog[2].target, selection: 1 } }), 50], message: DESCRIPTORS },
    { name: 'block types not a list', args: ['vrel-document-actions/1.2', ids, changed(2, { target: { ...catalog[2].target, blockNodeTypes: 'paragraph' } }), 50], message: DESCRIPTORS },
    { name: 'modelSafe not boolean', args: ['vrel-document-actions/1.2', ids, changed(2, { modelSafe: 'yes' }), 50], message: DESCRIPTORS },
    { name: 'unsafe without a reason', args: ['vrel-document-actions/1.2', ids, changed(2, { modelSafe: false, unavailableReason: ' ' }), 50], message: DESCRIPTORS },
    { name: 'a limit of 0', args: ['vrel-document-actions/1.2', ids, catalog, 0], message: LIMIT },
    { name: 'a limit of 201', args: ['vrel-document-actions/1.2', ids, catalog, 201], message: LIMIT },
    { name: 'a fractional limit', args: ['vrel-document-actions/1.2', ids, catalog, 2.5], message: LIMIT },
    { name: 'a limit as text', args: ['vrel-document-actions/1.2', ids, catalog, '50'], message: LIMIT },
    // the first failure wins
    { name: 'a bad version and bad ids', args: ['x', [], catalog, 0], message: VERSION },
  ])('$name is refused', ({ args, message }) => {
    expect(() => checkDocumentActionContract(...(args as [unknown, unknown, unknown, unknown]))).toThrow(message);
  });

  test.each([1, 50, 200])('a limit of %i is accepted', (limit) => {
    expect(() => checkDocumentActionContract('vrel-document-actions/1.2', ids, catalog, limit)).not.toThrow();
  });
});

describe('loadDocumentActionCatalog', () => {
  test('one shared attempt; the snapshot is a frozen copy', async () => {
    const module = contractDouble();
    const loader = vi.fn(async () => module);
    setDocumentActionContractLoader(loader);
    const [first, second] = await Promise.all([loadDocumentActionCatalog(), loadDocumentActionCatalog()]);
    expect(await loadDocumentActionCatalog()).toBe(first);
    expect(second).toBe(first);
    expect(loader).toHaveBeenCalledTimes(1);
    expect(Object.keys(first)).toEqual(['schemaVersion', 'operationIds', 'operationCatalog', 'maxOperations']);
    expect(first.operationIds).toEqual((module.DOCUMENT_ACTION_OPERATION_IDS as string[]).slice());
    expect(Object.isFrozen(first.operationCatalog[1].argsSchema)).toBe(true);
    expect(Object.isFrozen(first.operationCatalog[1].target.blockNodeTypes)).toBe(true);
    // the engine's own objects are neither frozen nor shared
    (module.DOCUMENT_ACTION_OPERATION_CATALOG as { usage: string }[])[1].usage = 'changed';
    expect(first.operationCatalog[1].usage).toBe('Use text.rewrite when asked.');
  });

  test('a failed load is forgotten and the next call loads again', async () => {
    let calls = 0;
    setDocumentActionContractLoader(async () => {
      calls += 1;
      if (calls === 1) throw new Error('chunk failed');
      if (calls === 2) return contractDouble({ DOCUMENT_ACTION_SCHEMA_VERSION: 'vrel-document-actions/9' });
      return contractDouble();
    });
    await expect(loadDocumentActionCatalog()).rejects.toThrow('chunk failed');
    await expect(loadDocumentActionCatalog()).rejects.toThrow(VERSION);
    await expect(loadDocumentActionCatalog()).resolves.toMatchObject({ maxOperations: 50 });
    expect(calls).toBe(3);
  });

  test('a catalogue holding something other than JSON data is refused', async () => {
    const catalog = catalogDouble();
    (catalog[2].argsSchema as Record<string, unknown>).refine = () => true;
    setDocumentActionContractLoader(async () => contractDouble({ DOCUMENT_ACTION_OPERATION_CATALOG: catalog }));
    await expect(loadDocumentActionCatalog()).rejects.toThrow(DESCRIPTORS);
  });

  test('arguments are checked with the contract module validator once it is loaded', async () => {
    expect(() => validateJsonSchema({}, {})).toThrow();
    const validate = vi.fn(() => true);
    setDocumentActionContractLoader(async () => contractDouble({ validateJsonSchema: validate }));
    await loadDocumentActionCatalog();
    expect(validateJsonSchema({ a: 1 }, { type: 'object' })).toBe(true);
    expect(validate).toHaveBeenCalledWith({ a: 1 }, { type: 'object' });
  });
});
