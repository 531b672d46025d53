// @vitest-environment node
import { expect, test } from 'vitest';
import { validateJsonSchema } from './jsonSchema';

const colour = { type: 'string', pattern: '^(?:[0-9A-Fa-f]{6}|auto)$' };

test.each([
  // type
  ['integer 2.0', 2.0, { type: 'integer' }, true],
  ['integer 2.5', 2.5, { type: 'integer' }, false],
  ['integer 2^53', 9007199254740992, { type: 'integer' }, false],
  ['integer -(2^53-1)', -9007199254740991, { type: 'integer' }, true],
  ['number NaN', Number.NaN, { type: 'number' }, false],
  ['number Infinity', Infinity, { type: 'number' }, false],
  ['number as text', '1', { type: 'number' }, false],
  ['null', null, { type: 'null' }, true],
  ['boolean 0', 0, { type: 'boolean' }, false],
  ['object list', [], { type: 'object' }, false],
  ['object null', null, { type: 'object' }, false],
  ['a list of types', 'x', { type: ['string', 'null'] }, false],
  ['a list of types, null', null, { type: ['string', 'null'] }, false],
  ['an unknown type word', 1, { type: 'float' }, false],
  ['no type', { any: [1] }, {}, true],
  // strings
  ['auto', 'auto', colour, true],
  ['six hex digits', 'a0B1c2', colour, true],
  ['hex after #', '#a0B1c2', colour, false],
  ['pattern matches anywhere', 'xxabc', { type: 'string', pattern: 'abc' }, true],
  ['pattern in Unicode mode', '😀', { type: 'string', pattern: '^.$' }, true],
  ['an invalid pattern fails', 'a', { type: 'string', pattern: '(' }, false],
  ['minLength counts UTF-16 units', '😀', { type: 'string', minLength: 2, maxLength: 2 }, true],
  ['maxLength', 'abc', { type: 'string', maxLength: 2 }, false],
  // numbers
  ['minimum at', 0, { type: 'number', minimum: 0 }, true],
  ['maximum over', 7, { type: 'integer', maximum: 6 }, false],
  ['exclusiveMinimum at', 0, { type: 'number', exclusiveMinimum: 0 }, false],
  ['exclusiveMaximum at', 5, { type: 'number', exclusiveMaximum: 5 }, false],
  ['exclusiveMaximum below', 4.9, { type: 'number', exclusiveMaximum: 5 }, true],
  ['a bound that is no number is ignored', 9, { type: 'number', maximum: '5' }, true],
  // arrays
  ['minItems', [], { type: 'array', minItems: 1 }, false],
  ['maxItems', [1, 2, 3], { type: 'array', maxItems: 2 }, false],
  ['items each', [1, 'x'], { type: 'array', items: { type: 'integer' } }, false],
  ['items not a plain object is ignored', [1, 'x'], { type: 'array', items: [{ type: 'integer' }] }, true],
  // combinations
  ['allOf all', 3, { allOf: [{ type: 'integer' }, { type: 'number', minimum: 2 }] }, true],
  ['allOf one fails', 1, { allOf: [{ type: 'integer' }, { type: 'number', minimum: 2 }] }, false],
  ['a bound without a numeric type is no rule', 1, { minimum: 2 }, true],
  ['allOf with a non-object member', 3, { allOf: [{ type: 'integer' }, true] }, false],
  ['anyOf one', null, { anyOf: [{ type: 'string' }, { type: 'null' }] }, true],
  ['anyOf none', 1, { anyOf: [{ type: 'string' }, { type: 'null' }] }, false],
  ['oneOf exactly one', 'a', { oneOf: [{ type: 'string' }, { type: 'integer' }] }, true],
  ['oneOf two match', 1, { oneOf: [{ type: 'number' }, { type: 'integer' }] }, false],
  ['oneOf ignores non-object members', 1, { oneOf: [{ type: 'number' }, 'x'] }, true],
  ['const null', null, { const: null }, true],
  ['const 0 is not false', 0, { const: false }, false],
  ['const object, same key order', { a: 1, b: 2 }, { const: { a: 1, b: 2 } }, true],
  ['const object, other key order', { b: 2, a: 1 }, { const: { a: 1, b: 2 } }, false],
  ['enum member', 'tab', { enum: ['tab', 'comma'] }, true],
  ['enum not a member', 'Tab', { enum: ['tab', 'comma'] }, false],
  ['a BigInt equals nothing', 1n, { const: 1 }, false],
  // objects
  ['required present', { a: 1 }, { required: ['a'] }, true],
  ['required missing', {}, { required: ['a'] }, false],
  ['required entry not text', { 1: 1 }, { required: [1] }, false],
  ['object keywords skip instances that are not plain records', new Date(0), { required: ['a'] }, true],
  ['minProperties', {}, { minProperties: 1 }, false],
  ['maxProperties', { a: 1, b: 2 }, { maxProperties: 1 }, false],
  ['undeclared key with additionalProperties false', { a: 1, b: 2 }, { properties: { a: {} }, additionalProperties: false }, false],
  ['undeclared key with additionalProperties true', { a: 1, b: 2 }, { properties: { a: {} }, additionalProperties: true }, true],
  ['undeclared key with an additionalProperties schema passes unchecked', { b: 'x' }, { properties: {}, additionalProperties: { type: 'integer' } }, true],
  ['object keywords without type "object"', { a: 'x' }, { properties: { a: { type: 'integer' } } }, false],
  ['object keywords skip lists', [1], { required: ['a'], minProperties: 3 }, true],
  ['declared member checked', { a: 'x' }, { type: 'object', properties: { a: { type: 'integer' } } }, false],
  ['member schema not a plain object is no rule', { a: 'x' }, { type: 'object', properties: { a: true } }, true],
  ['nested', { a: { b: [{ c: 1 }] } }, { properties: { a: { properties: { b: { type: 'array', items: { required: ['d'] } } } } } }, false],
  // ignored keywords
  ['title and description carry no rule', 'x', { type: 'string', title: 't', description: 'd', format: 'email' }, true],
])('%s', (_name, value, schema, expected) => {
  expect(validateJsonSchema(value, schema)).toBe(expected);
});

test('a schema that is not a plain object is satisfied by nothing', () => {
  expect(validateJsonSchema(1, null)).toBe(false);
  expect(validateJsonSchema(1, [])).toBe(false);
});

test('a value nested far deeper than its schema is judged by the schema only', () => {
  let deep: unknown = 1;
  for (let i = 0; i < 100_000; i += 1) deep = [deep];
  expect(validateJsonSchema(deep, { type: 'array', items: { type: 'array' } })).toBe(true);
  expect(validateJsonSchema({ a: deep }, { const: { a: 1 } })).toBe(false);
});
