// Check and compile of a `DocumentAction`: one pure function that either
// returns the `MutationPlan` for the Document API or throws the text of the
// first rule the action breaks. It reads nothing but the action, and the plan
// shares no record with it except the bound selection, which is the
// selection facet's frozen capture.
//
// Lengths are UTF-16 code units of the untrimmed text; argument sizes are the
// length of `JSON.stringify`, which writes non-ASCII characters as themselves.
import { DOCUMENT_ACTION_BLOCK_TYPES, DOCUMENT_ACTION_OPERATION_IDS, DOCUMENT_ACTION_SCHEMA_VERSION, MAX_DOCUMENT_ACTION_OPERATIONS } from './operationCatalog';

export const MAX_ACTION_ID_LENGTH = 96;
export const MAX_SUMMARY_LENGTH = 500;
export const MAX_BLOCK_ID_LENGTH = 512;
export const MAX_PATTERN_LENGTH = 2_000;
export const MAX_OPERATION_ARGS_SIZE = 100_000;
export const MAX_ACTION_ARGS_SIZE = 400_000;

const SAFE_ID = /^[A-Za-z0-9][A-Za-z0-9._:-]*$/;
const OCCURRENCES = new Set(['first', 'exactlyOne', 'all']);
const BLOCK_TYPES = new Set<string>(DOCUMENT_ACTION_BLOCK_TYPES);
const PUBLIC_OPS = new Set(DOCUMENT_ACTION_OPERATION_IDS);

export type MutationWhere =
  | { by: 'target'; target: unknown }
  | { by: 'block'; nodeType: string; nodeId: string }
  | { by: 'story' }
  | { by: 'select'; select: { type: 'text'; pattern: string; mode: 'contains'; caseSensitive?: boolean; wholeWord?: boolean }; require: string };

export interface MutationStep {
  id: string;
  op: string;
  where: MutationWhere;
  args: Record<string, unknown>;
}

export interface MutationPlan {
  in?: unknown;
  expectedRevision: string;
  atomic: true;
  changeMode: 'direct';
  steps: MutationStep[];
}

type Rec = Record<string, unknown>;

const isRecord = (value: unknown): value is Rec => value !== null && typeof value === 'object' && !Array.isArray(value);
const isSafeId = (value: unknown): value is string =>
  typeof value === 'string' && value.length >= 1 && value.length <= MAX_ACTION_ID_LENGTH && SAFE_ID.test(value);
const isFilled = (value: unknown): value is string => typeof value === 'string' && value.trim().length > 0;
const print = (value: unknown): string => {
  try {
    return String(value);
  } catch {
    // A symbol-like value without a text form (an object with a throwing toString).
    return Object.prototype.toString.call(value);
  }
};

function reject(message: string): never {
  throw new Error(message);
}

const PREFIX = 'ui.document action';
const isStandAlone = (op: unknown) =>
  typeof op === 'string' && (op === 'create.table' || op.startsWith('tables.') || op.startsWith('structural.'));

function checkBlock(nodeType: unknown, nodeId: unknown): { nodeType: string; nodeId: string } {
  if (typeof nodeType !== 'string' || !BLOCK_TYPES.has(nodeType)) reject(`${PREFIX} block type is invalid: ${print(nodeType)}.`);
  if (!isFilled(nodeId) || nodeId.length > MAX_BLOCK_ID_LENGTH) reject(`${PREFIX} block id is invalid.`);
  return { nodeType, nodeId };
}

type Bound = { kind: 'selection'; target: Rec } | { kind: 'block'; nodeType: string; nodeId: string } | null;

function checkBoundTarget(bound: unknown): Bound {
  if (bound === undefined || bound === null) return null;
  const record = (isRecord(bound) ? bound : {}) as Rec;
  if (record.kind === 'selection') {
    const target = record.target;
    if (!isRecord(target) || target.kind !== 'selection') reject(`${PREFIX} context requires an exact SelectionTarget.`);
    return { kind: 'selection', target };
  }
  return { kind: 'block', ...checkBlock(record.nodeType, record.nodeId) };
}

function compileWhere(target: Rec, bound: Bound): MutationWhere | 'context-unbound' {
  switch (target.kind) {
    case 'context':
      if (!bound) return 'context-unbound';
      return bound.kind === 'selection' ? { by: 'target', target: bound.target } : { by: 'block', nodeType: bound.nodeType, nodeId: bound.nodeId };
    case 'document':
      if (target.scope !== 'body') reject(`${PREFIX} document target requires scope "body".`);
      return { by: 'story' };
    case 'block':
      return { by: 'block', ...checkBlock(target.nodeType, target.nodeId) };
    case 'text': {
      const { pattern, occurrence, caseSensitive, wholeWord } = target;
      if (!isFilled(pattern) || pattern.length > MAX_PATTERN_LENGTH) reject(`${PREFIX} literal text target is invalid.`);
      if (typeof occurrence !== 'string' || !OCCURRENCES.has(occurrence)) reject(`${PREFIX} text occurrence is invalid.`);
      if (caseSensitive !== undefined && typeof caseSensitive !== 'boolean') reject(`${PREFIX} text caseSensitive must be boolean.`);
      if (wholeWord !== undefined && typeof wholeWord !== 'boolean') reject(`${PREFIX} text wholeWord must be boolean.`);
      return {
        by: 'select',
        select: {
          type: 'text',
          pattern,
          mode: 'contains',
          ...(caseSensitive !== undefined ? { caseSensitive } : {}),
          ...(wholeWord !== undefined ? { wholeWord } : {}),
        },
        require: occurrence,
      };
    }
    default:
      return reject(`${PREFIX} target is invalid.`);
  }
}

/** Writes `args` as compact JSON and reads it back; answers the copy and its size. */
function copyArgs(id: string, args: unknown): { copy: Rec; size: number } {
  if (!isRecord(args)) reject(`${PREFIX} operation ${id} requires an argument object.`);
  let json: string | undefined;
  try {
    json = JSON.stringify(args);
  } catch {
    reject(`${PREFIX} arguments must be JSON serializable.`);
  }
  if (typeof json !== 'string') reject(`${PREFIX} arguments must be JSON serializable.`);
  if (json.length > MAX_OPERATION_ARGS_SIZE) reject(`${PREFIX} operation arguments exceed the safe size limit.`);
  const copy: unknown = JSON.parse(json);
  if (!isRecord(copy)) reject(`${PREFIX} operation arguments must be an object.`);
  return { copy, size: json.length };
}

/** Checks a `DocumentAction` and compiles it into its `MutationPlan`, or throws the first broken rule's text. */
export function compileDocumentAction(action: unknown): MutationPlan {
  if (!isRecord(action) || action.schemaVersion !== DOCUMENT_ACTION_SCHEMA_VERSION) {
    reject(`ui.document actions require schema ${DOCUMENT_ACTION_SCHEMA_VERSION}.`);
  }
  const { actionId, summary, expectedRevision, operations } = action;
  if (!isSafeId(actionId)) reject('ui.document actions require a safe actionId.');
  if (!isFilled(summary)) reject('ui.document actions require a non-empty summary.');
  if (summary.length > MAX_SUMMARY_LENGTH) reject(`${PREFIX} summary exceeds the safe length limit.`);
  if (!isFilled(expectedRevision)) reject('ui.document actions require the frozen document revision.');
  if (!Array.isArray(operations) || operations.length < 1 || operations.length > MAX_DOCUMENT_ACTION_OPERATIONS) {
    reject(`ui.document actions require 1-${MAX_DOCUMENT_ACTION_OPERATIONS} operations.`);
  }
  for (const operation of operations) {
    if (!isRecord(operation)) reject(`${PREFIX} operation is invalid.`);
    if (!isRecord(operation.target)) reject(`${PREFIX} target is invalid.`);
  }
  const ops = operations as (Rec & { target: Rec })[];

  // Whole-action rules run before any operation is looked at on its own, and
  // must not trip over an `op` that is not even a string.
  const mutations = ops.filter((operation) => operation.op !== 'assert');
  if (mutations.length === 0) reject('ui.document actions require at least one document-changing operation.');
  if (mutations.length >= 2 && mutations.some((operation) => isStandAlone(operation.op))) {
    reject('ui.document actions cannot combine table or structural commands with other mutations in one atomic action.');
  }
  if (mutations.some((operation) => operation.target.kind === 'document') && (mutations.length !== 1 || mutations[0].op !== 'format.apply')) {
    reject('ui.document actions require a document-wide target to be the only mutation and to use format.apply.');
  }
  const bound = checkBoundTarget(action.boundTarget);

  const seen = new Set<string>();
  const steps: MutationStep[] = [];
  let totalSize = 0;
  ops.forEach((operation, index) => {
    const { id, op } = operation;
    if (!isSafeId(id)) reject('ui.document actions require a safe operation id.');
    if (seen.has(id)) reject(`${PREFIX} operation id is duplicated: ${id}.`);
    seen.add(id);
    if (typeof op !== 'string' || !PUBLIC_OPS.has(op)) reject(`${PREFIX} operation is not public: ${print(op)}.`);
    const where = compileWhere(operation.target, bound);
    const { copy, size } = copyArgs(id, operation.args);
    totalSize += size;
    if (totalSize > MAX_ACTION_ARGS_SIZE) reject('ui.document actions exceed the total argument size limit.');
    if (where === 'context-unbound') reject(`${PREFIX} refers to context without a bound document target.`);
    steps.push({ id: `${actionId}:${index + 1}:${id}`, op, where, args: copy });
  });

  const story = bound?.kind === 'selection' ? bound.target.story : undefined;
  const storyBound = story !== undefined && story !== null;
  if (storyBound && ops.some((operation) => operation.target.kind !== 'context')) {
    reject('ui.document actions cannot mix a story-bound selection with document-wide targets.');
  }
  return {
    ...(storyBound ? { in: story } : {}),
    expectedRevision,
    atomic: true,
    changeMode: 'direct',
    steps,
  };
}
