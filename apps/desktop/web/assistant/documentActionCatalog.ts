// The engine's document-actions contract, loaded once when the assistant first
// needs it and refused when it does not match what the assistant was built
// for. The contract module also carries the one JSON-schema subset validator
// that both the engine and the assistant test arguments with.
import { isPlainObject } from './chatTypes';

export const DOCUMENT_ACTION_SCHEMA = 'vrel-document-actions/1.2';

export interface DocumentActionDescriptor {
  op: string;
  domain: string;
  description: string;
  usage: string;
  target: { selection: boolean; document: boolean; literalText: boolean; blockNodeTypes: readonly string[] };
  argsSchema: Readonly<Record<string, unknown>>;
  exampleArgs: Readonly<Record<string, unknown>>;
  modelSafe: boolean;
  unavailableReason?: string;
}

export interface DocumentActionCatalogSnapshot {
  readonly schemaVersion: string;
  readonly operationIds: readonly string[];
  readonly operationCatalog: readonly DocumentActionDescriptor[];
  readonly maxOperations: number;
}

export type JsonSchemaValidator = (value: unknown, schema: unknown) => boolean;

/** What the assistant reads of the engine's contract module. */
export interface DocumentActionContractModule {
  DOCUMENT_ACTION_SCHEMA_VERSION: unknown;
  DOCUMENT_ACTION_OPERATION_IDS: unknown;
  DOCUMENT_ACTION_OPERATION_CATALOG: unknown;
  MAX_DOCUMENT_ACTION_OPERATIONS: unknown;
  validateJsonSchema: unknown;
}

export type DocumentActionContractLoader = () => Promise<DocumentActionContractModule>;

interface LoadedContract {
  snapshot: DocumentActionCatalogSnapshot;
  validate: JsonSchemaValidator;
}

const CONTRACT_PATH = '../document-engine/contract.ts';
// A lazy glob, so the module stays its own chunk and loads only when asked for.
const contractModules = import.meta.glob<DocumentActionContractModule>('../document-engine/contract.ts');

/** Whether this build holds the engine's contract module. */
export function documentActionContractAvailable(): boolean {
  return typeof contractModules[CONTRACT_PATH] === 'function';
}

function importContractModule(): Promise<DocumentActionContractModule> {
  const load = contractModules[CONTRACT_PATH];
  if (!load) return Promise.reject(new Error('SuperDoc 文档操作协议模块不可用。'));
  return load();
}

let loader: DocumentActionContractLoader = importContractModule;
let pending: Promise<LoadedContract> | null = null;
let loaded: LoadedContract | null = null;

/** Replaces how the contract module is obtained and forgets any load (tests hand in their own catalogue). */
export function setDocumentActionContractLoader(next: DocumentActionContractLoader | null): void {
  loader = next ?? importContractModule;
  pending = null;
  loaded = null;
}

const VERSION_MESSAGE = 'SuperDoc 文档操作协议版本与 Vrel Office 不兼容。';
const IDS_MESSAGE = 'SuperDoc 文档操作目录无效。';
const DESCRIPTORS_MESSAGE = 'SuperDoc 文档操作描述契约无效或与操作目录不一致。';
const LIMIT_MESSAGE = 'SuperDoc 文档操作数量限制无效。';

const nonBlankText = (value: unknown): value is string => typeof value === 'string' && value.trim().length > 0;

function descriptorShapeHolds(entry: unknown, op: string): boolean {
  if (!isPlainObject(entry) || entry.op !== op) return false;
  if (!nonBlankText(entry.usage) || !isPlainObject(entry.argsSchema) || !isPlainObject(entry.exampleArgs)) return false;
  const target = entry.target;
  if (!isPlainObject(target)) return false;
  if (typeof target.selection !== 'boolean' || typeof target.document !== 'boolean' || typeof target.literalText !== 'boolean') return false;
  if (!Array.isArray(target.blockNodeTypes) || typeof entry.modelSafe !== 'boolean') return false;
  return entry.modelSafe || nonBlankText(entry.unavailableReason);
}

/** Refuses an engine whose contract is not the one the assistant speaks; first failure wins. */
export function checkDocumentActionContract(schemaVersion: unknown, operationIds: unknown, catalog: unknown, maxOperations: unknown): void {
  if (schemaVersion !== DOCUMENT_ACTION_SCHEMA) throw new Error(VERSION_MESSAGE);
  if (!Array.isArray(operationIds) || operationIds.length === 0) throw new Error(IDS_MESSAGE);
  const seen = new Set<string>();
  for (const id of operationIds) {
    if (typeof id !== 'string' || id.length === 0 || id === 'domain.command' || seen.has(id)) throw new Error(IDS_MESSAGE);
    seen.add(id);
  }
  if (!Array.isArray(catalog) || catalog.length !== operationIds.length) throw new Error(DESCRIPTORS_MESSAGE);
  catalog.forEach((entry, i) => {
    if (!descriptorShapeHolds(entry, operationIds[i] as string)) throw new Error(DESCRIPTORS_MESSAGE);
  });
  if (typeof maxOperations !== 'number' || !Number.isSafeInteger(maxOperations) || maxOperations < 1 || maxOperations > 200) throw new Error(LIMIT_MESSAGE);
}

const MAX_COPY_DEPTH = 64;

/** A deep, frozen copy of plain JSON data; anything else (functions, cycles, class instances) is refused. */
export function frozenJsonCopy<T>(value: T, depth = 0): T {
  if (depth > MAX_COPY_DEPTH) throw new Error('too deep');
  if (value === null || typeof value === 'string' || typeof value === 'boolean') return value;
  if (typeof value === 'number') {
    if (!Number.isFinite(value)) throw new Error('not JSON');
    return value;
  }
  if (Array.isArray(value)) return Object.freeze(value.map((item) => frozenJsonCopy(item, depth + 1))) as T;
  if (isPlainObject(value)) {
    const copy: Record<string, unknown> = {};
    for (const [key, item] of Object.entries(value)) {
      if (item !== undefined) copy[key] = frozenJsonCopy(item, depth + 1);
    }
    return Object.freeze(copy) as T;
  }
  throw new Error('not JSON');
}

/** Deep-freezes a value built here (plain records and lists only). */
export function deepFreeze<T>(value: T): T {
  if (value !== null && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const item of Object.values(value as object)) deepFreeze(item);
  }
  return value;
}

async function loadContract(): Promise<LoadedContract> {
  const module = await loader();
  const ids = Array.isArray(module.DOCUMENT_ACTION_OPERATION_IDS) ? [...module.DOCUMENT_ACTION_OPERATION_IDS] : module.DOCUMENT_ACTION_OPERATION_IDS;
  const catalog = Array.isArray(module.DOCUMENT_ACTION_OPERATION_CATALOG) ? [...module.DOCUMENT_ACTION_OPERATION_CATALOG] : module.DOCUMENT_ACTION_OPERATION_CATALOG;
  const schemaVersion = module.DOCUMENT_ACTION_SCHEMA_VERSION;
  const maxOperations = module.MAX_DOCUMENT_ACTION_OPERATIONS;
  checkDocumentActionContract(schemaVersion, ids, catalog, maxOperations);
  let operationCatalog: readonly DocumentActionDescriptor[];
  try {
    operationCatalog = frozenJsonCopy(catalog as DocumentActionDescriptor[]);
  } catch {
    throw new Error(DESCRIPTORS_MESSAGE);
  }
  const validate = module.validateJsonSchema;
  if (typeof validate !== 'function') throw new Error(DESCRIPTORS_MESSAGE);
  const snapshot: DocumentActionCatalogSnapshot = Object.freeze({
    schemaVersion: schemaVersion as string,
    operationIds: Object.freeze([...(ids as string[])]),
    operationCatalog,
    maxOperations: maxOperations as number,
  });
  return { snapshot, validate: (value, schema) => (validate as JsonSchemaValidator)(value, schema) === true };
}

/** The verified contract; one attempt shared by every caller, forgotten when it fails. */
export function loadDocumentActionContract(): Promise<LoadedContract> {
  if (!pending) {
    const attempt = loadContract().then(
      (contract) => {
        loaded = contract;
        return contract;
      },
      (error: unknown) => {
        if (pending === attempt) pending = null;
        throw error;
      },
    );
    pending = attempt;
  }
  return pending;
}

export async function loadDocumentActionCatalog(): Promise<DocumentActionCatalogSnapshot> {
  return (await loadDocumentActionContract()).snapshot;
}

/**
 * The contract's JSON-schema subset check. Arguments are only ever checked
 * after a registry was built, so the contract is loaded by then.
 */
export function validateJsonSchema(value: unknown, schema: unknown): boolean {
  if (!loaded) throw new Error('SuperDoc 文档操作目录尚未加载。');
  return loaded.validate(value, schema);
}
