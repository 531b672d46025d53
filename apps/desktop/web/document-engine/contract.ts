// The engine module's one lazily loaded entry: the document-actions contract
// (version, operation ids, catalogue, operation limit), the ui facade factory
// and the package's two helpers, as the document view and the assistant load
// them on first need.
import { BUILT_IN_COMMAND_IDS as PACKAGE_COMMAND_IDS, shallowEqual } from 'superdoc/ui';
import { createSuperDocUI, engineModules } from './superdocEngine';

export {
  DOCUMENT_ACTION_SCHEMA_VERSION,
  DOCUMENT_ACTION_OPERATION_IDS,
  DOCUMENT_ACTION_OPERATION_CATALOG,
  MAX_DOCUMENT_ACTION_OPERATIONS,
} from './operationCatalog';
export type { OperationDescriptor, TargetDescriptor, JsonSchema } from './operationCatalog';
export { validateJsonSchema } from './jsonSchema';
export { compileDocumentAction } from './actionCompile';
export { createSuperDocUI, engineModules, shallowEqual };

/** The engine's built-in toolbar command ids; the package's own list can be changed by any caller, this copy cannot. */
export const BUILT_IN_COMMAND_IDS: readonly string[] = Object.freeze([...(PACKAGE_COMMAND_IDS as readonly string[])]);
