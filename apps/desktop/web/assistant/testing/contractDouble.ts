// Tests only: a small stand-in for the engine's document-actions contract module,
// a handful of descriptors shaped like the real catalogue, and a minimal schema
// validator for the keywords those descriptors use.
import type { DocumentActionContractModule, DocumentActionDescriptor } from '../documentActionCatalog';

const text = { type: 'string', minLength: 1 };
const closed = (properties: Record<string, unknown>, required: string[] = []) => ({ type: 'object', properties, required, additionalProperties: false });

function descriptor(op: string, domain: string, target: Partial<DocumentActionDescriptor['target']>, argsSchema: Record<string, unknown>, exampleArgs: Record<string, unknown>, extra: Partial<DocumentActionDescriptor> = {}): DocumentActionDescriptor {
  return {
    op,
    domain,
    description: `Step description of ${op}.`,
    usage: `Use ${op} when asked.`,
    target: { selection: false, document: false, literalText: false, blockNodeTypes: [], ...target },
    argsSchema,
    exampleArgs,
    modelSafe: true,
    ...extra,
  };
}

export function catalogDouble(): DocumentActionDescriptor[] {
  const textBlocks = ['paragraph', 'heading', 'listItem'];
  return [
    descriptor('assert', 'assert', { literalText: true }, closed({ expectCount: { type: 'integer', minimum: 0 } }, ['expectCount']), { expectCount: 1 }),
    descriptor(
      'text.rewrite',
      'text',
      { selection: true, literalText: true, blockNodeTypes: textBlocks },
      {
        type: 'object',
        properties: {
          replacement: {
            oneOf: [closed({ text: { type: 'string' } }, ['text']), closed({ blocks: { type: 'array', minItems: 1, items: closed({ text: { type: 'string' } }, ['text']) } }, ['blocks'])],
          },
        },
        required: ['replacement'],
        additionalProperties: false,
      },
      { replacement: { text: '新的文字' } },
    ),
    descriptor('text.insert', 'text', { selection: true, literalText: true, blockNodeTypes: ['paragraph', 'heading'] }, closed({ text, position: { enum: ['before', 'after'] } }, ['text']), { text: '补充' }),
    descriptor('text.delete', 'text', { selection: true, literalText: true, blockNodeTypes: textBlocks }, closed({}), {}),
    descriptor(
      'format.apply',
      'format',
      { selection: true, document: true, literalText: true, blockNodeTypes: ['paragraph', 'heading'] },
      closed({ inline: { type: 'object', minProperties: 1, properties: { fontFamily: text, fontSize: { type: 'number', exclusiveMinimum: 0 }, color: { type: 'string', pattern: '^(?:[0-9A-Fa-f]{6}|auto)$' } }, additionalProperties: false } }, ['inline']),
      { inline: { fontFamily: '楷体' } },
    ),
    descriptor('create.paragraph', 'create', { blockNodeTypes: ['paragraph', 'heading'] }, closed({ text, position: { enum: ['before', 'after'] } }, ['text', 'position']), { text: '新段落', position: 'after' }),
    descriptor('create.table', 'create', { blockNodeTypes: ['paragraph'] }, closed({ rows: { type: 'integer', minimum: 1 }, columns: { type: 'integer', minimum: 1 } }, ['rows', 'columns']), { rows: 2, columns: 2 }),
    descriptor('tables.delete', 'tables', { blockNodeTypes: ['table'] }, closed({}), {}),
    descriptor('tables.clearContents', 'tables', { blockNodeTypes: ['table', 'tableCell'] }, closed({}), {}),
    descriptor('tables.setCellText', 'tables', { blockNodeTypes: ['tableCell'] }, closed({ text: { type: 'string' } }, ['text']), { text: '单元格' }),
    descriptor('tables.move', 'tables', { blockNodeTypes: ['table'] }, closed({}), {}, { modelSafe: false, unavailableReason: 'Moving tables is not exposed to the model.' }),
    descriptor('structural.insert', 'structural', { blockNodeTypes: ['paragraph'] }, closed({}), {}, { modelSafe: false, unavailableReason: 'Structural insertion is not exposed to the model.' }),
  ];
}

const isObject = (value: unknown): value is Record<string, unknown> => value !== null && typeof value === 'object' && !Array.isArray(value);

/** Enough of the schema subset for the descriptors above; not the real validator. */
export function validatorDouble(value: unknown, schema: unknown): boolean {
  if (!isObject(schema)) return false;
  if (Array.isArray(schema.oneOf) && schema.oneOf.filter((member) => validatorDouble(value, member)).length !== 1) return false;
  if ('const' in schema && JSON.stringify(value) !== JSON.stringify(schema.const)) return false;
  if (Array.isArray(schema.enum) && !schema.enum.some((member) => JSON.stringify(member) === JSON.stringify(value))) return false;
  switch (schema.type) {
    case undefined:
      break;
    case 'string':
      if (typeof value !== 'string') return false;
      if (typeof schema.minLength === 'number' && value.length < schema.minLength) return false;
      if (typeof schema.maxLength === 'number' && value.length > schema.maxLength) return false;
      if (typeof schema.pattern === 'string' && !new RegExp(schema.pattern, 'u').test(value)) return false;
      break;
    case 'integer':
    case 'number':
      if (typeof value !== 'number' || !Number.isFinite(value) || (schema.type === 'integer' && !Number.isSafeInteger(value))) return false;
      if (typeof schema.minimum === 'number' && value < schema.minimum) return false;
      if (typeof schema.exclusiveMinimum === 'number' && value <= schema.exclusiveMinimum) return false;
      break;
    case 'boolean':
      if (typeof value !== 'boolean') return false;
      break;
    case 'array':
      if (!Array.isArray(value)) return false;
      if (typeof schema.minItems === 'number' && value.length < schema.minItems) return false;
      if (isObject(schema.items) && !value.every((item) => validatorDouble(item, schema.items))) return false;
      break;
    case 'object':
      if (!isObject(value)) return false;
      break;
    default:
      return false;
  }
  if (isObject(value)) {
    const properties = isObject(schema.properties) ? schema.properties : {};
    if (Array.isArray(schema.required) && !schema.required.every((key) => typeof key === 'string' && key in value)) return false;
    if (typeof schema.minProperties === 'number' && Object.keys(value).length < schema.minProperties) return false;
    if (schema.additionalProperties === false && Object.keys(value).some((key) => !(key in properties))) return false;
    for (const [key, item] of Object.entries(value)) if (key in properties && !validatorDouble(item, properties[key])) return false;
  }
  return true;
}

export function contractDouble(overrides: Partial<DocumentActionContractModule> = {}): DocumentActionContractModule {
  const catalog = catalogDouble();
  return {
    DOCUMENT_ACTION_SCHEMA_VERSION: 'vrel-document-actions/1.2',
    DOCUMENT_ACTION_OPERATION_IDS: catalog.map((entry) => entry.op),
    DOCUMENT_ACTION_OPERATION_CATALOG: catalog,
    MAX_DOCUMENT_ACTION_OPERATIONS: 50,
    validateJsonSchema: validatorDouble,
    ...overrides,
  };
}
