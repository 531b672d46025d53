// The JSON-schema subset that the catalogue's argument schemas are written
// in, as a yes/no check of a value against a schema. Keywords outside the
// subset carry no rule; a `type` the subset does not name (or a list of
// types) fails, so a schema can never pass more than it says.
//
// The walk follows the schema, never the value alone, so its depth is the
// schema's: a deeply nested value meets a schema that stops, or fails.

type Schema = Record<string, unknown>;

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}

function compactJson(value: unknown): string | undefined | null {
  try {
    return JSON.stringify(value);
  } catch {
    // A BigInt or a cycle: equal to nothing.
    return null;
  }
}

function sameJson(a: unknown, b: unknown): boolean {
  const left = compactJson(a);
  return left !== null && left === compactJson(b);
}

const patterns = new Map<string, RegExp | null>();

function compiledPattern(source: string): RegExp | null {
  if (!patterns.has(source)) {
    let compiled: RegExp | null = null;
    try {
      compiled = new RegExp(source, 'u');
    } catch {
      compiled = null;
    }
    if (patterns.size > 256) patterns.clear();
    patterns.set(source, compiled);
  }
  return patterns.get(source) ?? null;
}

const has = (record: object, key: string) => Object.prototype.hasOwnProperty.call(record, key);
const numeric = (value: unknown): value is number => typeof value === 'number';

function combinations(value: unknown, schema: Schema): boolean {
  if (Array.isArray(schema.allOf) && !schema.allOf.every((member) => isPlainObject(member) && validate(value, member))) return false;
  if (Array.isArray(schema.anyOf) && !schema.anyOf.some((member) => isPlainObject(member) && validate(value, member))) return false;
  if (Array.isArray(schema.oneOf)) {
    let matched = 0;
    for (const member of schema.oneOf) if (isPlainObject(member) && validate(value, member)) matched += 1;
    if (matched !== 1) return false;
  }
  if (has(schema, 'const') && !sameJson(value, schema.const)) return false;
  if (Array.isArray(schema.enum) && !schema.enum.some((member) => sameJson(value, member))) return false;
  return true;
}

function bounds(value: number, schema: Schema): boolean {
  if (numeric(schema.minimum) && value < schema.minimum) return false;
  if (numeric(schema.maximum) && value > schema.maximum) return false;
  if (numeric(schema.exclusiveMinimum) && value <= schema.exclusiveMinimum) return false;
  if (numeric(schema.exclusiveMaximum) && value >= schema.exclusiveMaximum) return false;
  return true;
}

function typed(value: unknown, schema: Schema): boolean {
  if (!has(schema, 'type')) return true;
  switch (schema.type) {
    case 'null':
      return value === null;
    case 'boolean':
      return typeof value === 'boolean';
    case 'string': {
      if (typeof value !== 'string') return false;
      if (numeric(schema.minLength) && value.length < schema.minLength) return false;
      if (numeric(schema.maxLength) && value.length > schema.maxLength) return false;
      if (typeof schema.pattern === 'string') {
        const pattern = compiledPattern(schema.pattern);
        if (!pattern || !pattern.test(value)) return false;
      }
      return true;
    }
    case 'number':
      return typeof value === 'number' && Number.isFinite(value) && bounds(value, schema);
    case 'integer':
      return typeof value === 'number' && Number.isSafeInteger(value) && bounds(value, schema);
    case 'array': {
      if (!Array.isArray(value)) return false;
      if (numeric(schema.minItems) && value.length < schema.minItems) return false;
      if (numeric(schema.maxItems) && value.length > schema.maxItems) return false;
      if (isPlainObject(schema.items)) {
        const items = schema.items;
        if (!value.every((element) => validate(element, items))) return false;
      }
      return true;
    }
    case 'object':
      return isPlainObject(value);
    default:
      return false;
  }
}

function objectKeywords(value: Record<string, unknown>, schema: Schema): boolean {
  const properties = isPlainObject(schema.properties) ? schema.properties : {};
  const keys = Object.keys(value);
  if (Array.isArray(schema.required) && !schema.required.every((key) => typeof key === 'string' && has(value, key))) return false;
  if (numeric(schema.minProperties) && keys.length < schema.minProperties) return false;
  if (numeric(schema.maxProperties) && keys.length > schema.maxProperties) return false;
  if (schema.additionalProperties === false && !keys.every((key) => has(properties, key))) return false;
  for (const key of keys) {
    const member = has(properties, key) ? properties[key] : undefined;
    if (isPlainObject(member) && !validate(value[key], member)) return false;
  }
  return true;
}

function validate(value: unknown, schema: Schema): boolean {
  if (!combinations(value, schema)) return false;
  if (!typed(value, schema)) return false;
  if (isPlainObject(value) && !objectKeywords(value, schema)) return false;
  return true;
}

/** True when `value` satisfies `schema` (the subset above); never throws. */
export function validateJsonSchema(value: unknown, schema: unknown): boolean {
  if (!isPlainObject(schema)) return false;
  try {
    return validate(value, schema);
  } catch {
    // A schema nested past the stack, or a getter that throws: not satisfied.
    return false;
  }
}
