// The lazily loaded entry offers what the document view and the assistant take from it.
import { expect, test, vi } from 'vitest';

// The engine loads and works slowly on a busy machine.
vi.setConfig({ testTimeout: 60_000 });

test('the entry exports the contract, the facade factory and the two helpers', async () => {
  const contract = await import('./contract');
  expect(contract.DOCUMENT_ACTION_SCHEMA_VERSION).toBe('vrel-document-actions/1.2');
  expect(contract.MAX_DOCUMENT_ACTION_OPERATIONS).toBe(50);
  expect(contract.DOCUMENT_ACTION_OPERATION_IDS).toHaveLength(46);
  expect(contract.DOCUMENT_ACTION_OPERATION_CATALOG).toHaveLength(46);
  expect(typeof contract.createSuperDocUI).toBe('function');
  expect(typeof contract.validateJsonSchema).toBe('function');
  expect(contract.validateJsonSchema(2, { type: 'integer' })).toBe(true);

  const ids = contract.BUILT_IN_COMMAND_IDS;
  expect(ids).toHaveLength(43);
  expect(ids[0]).toBe('bold');
  expect(ids[42]).toBe('table-fix');
  expect(Object.isFrozen(ids)).toBe(true);
  expect(() => (ids as string[]).push('x')).toThrow(TypeError);

  const { shallowEqual } = contract;
  expect(shallowEqual(Number.NaN, Number.NaN)).toBe(true);
  expect(shallowEqual(0, -0)).toBe(false);
  expect(shallowEqual([1, 'a'], [1, 'a'])).toBe(true);
  expect(shallowEqual([{}], [{}])).toBe(false);
  expect(shallowEqual({ a: 1 }, { a: 1 })).toBe(true);
  expect(shallowEqual({ a: 1 }, { a: 1, b: undefined })).toBe(false);
  expect(shallowEqual([], {})).toBe(false);
});
