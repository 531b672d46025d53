// What one document view hands to the components inside it (the toolbar, the
// assistant's panel): the document's controller, read through a selector so
// each component redraws only for what it shows, and the view's own actions
// that are not the controller's (the save request, the account, the
// assistant's panel).
import { createContext, useContext, useSyncExternalStore } from 'react';
import type { SuperDocController } from './SuperDocController';
import { initialControllerState, type SuperDocControllerState } from './SuperDocController.types';

/** What the toolbar reads of the account hook's state. */
export interface DocumentAuthState {
  status: string;
  user?: { displayName?: string | null; phone?: string | null; email?: string | null } | null;
  [field: string]: unknown;
}

export const SIGNED_OUT_AUTH_STATE: DocumentAuthState = { status: 'loggedOut', user: null };

export interface DocumentViewContextValue {
  /** Null until the view has mounted its engine host. */
  controller: SuperDocController | null;
  requestSave(): void;
  authState: DocumentAuthState;
  openAccount(): void;
  assistantOpen: boolean;
  assistantBusy: boolean;
  toggleAssistant(): void;
  /** Whether the engine has painted the document's first page (or laid it out, or failed to). */
  firstPageShown: boolean;
}

export const DocumentViewContext = createContext<DocumentViewContextValue | null>(null);

export function useDocumentView(): DocumentViewContextValue {
  const value = useContext(DocumentViewContext);
  if (!value) throw new Error('useDocumentView: no document view around this component.');
  return value;
}

const noSubscription = () => () => {};

/**
 * One part of a controller's state (the initial state while there is no
 * controller yet). The selector must return a part of the record or a
 * primitive, never a new object per call.
 */
export function useControllerState<T>(controller: SuperDocController | null, selector: (state: SuperDocControllerState) => T): T {
  const read = () => selector(controller ? controller.getSnapshot() : initialControllerState);
  return useSyncExternalStore(controller ? controller.subscribe : noSubscription, read, read);
}

/** One part of the surrounding document view's state; see `useControllerState`. */
export function useDocumentState<T>(selector: (state: SuperDocControllerState) => T): T {
  return useControllerState(useDocumentView().controller, selector);
}
