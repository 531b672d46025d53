// The document assistant of one open document as a React hook: it renders the
// assistant's store (documentAssistantStore), mounts and unmounts it with the
// view, tells it when the view shows another document, and loads the panel's
// choices when the panel opens.
import { useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import type { AssistantController, AssistantDeps, AssistantDocumentHost, ReportError } from './assistantState';
import { DocumentAssistantStore } from './documentAssistantStore';

export type { AssistantController, AssistantDocumentHost, ReportError } from './assistantState';

/**
 * The assistant of one document view. `getController` gives the view's engine
 * host or null; `reportError` is the workspace's error bar.
 */
export function useDocumentAssistant(document: { id: string; name: string }, getController: () => AssistantDocumentHost | null, reportError: ReportError): AssistantController {
  const deps = useRef<AssistantDeps>({ document, getController, reportError });
  deps.current = { document, getController, reportError };
  const [store] = useState(() => new DocumentAssistantStore(() => deps.current));
  const state = useSyncExternalStore(store.subscribe, store.getState, store.getState);

  useEffect(() => {
    store.mount();
    store.loadChoices();
    return () => store.unmount();
  }, [store]);

  const documentId = useRef(document.id);
  useEffect(() => {
    if (documentId.current === document.id) return;
    documentId.current = document.id;
    store.documentChanged();
  }, [store, document.id]);

  useEffect(() => {
    if (state.open) store.loadChoices();
  }, [store, state.open]);

  return useMemo(() => store.controller(state), [store, state]);
}
