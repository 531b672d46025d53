import { useCallback, useState, type ComponentType } from 'react';
import { AccountDialog } from '../account/AccountDialog';
import { useAuth } from '../account/useAuth';
import { DocumentView, type DocumentViewProps } from '../documents/DocumentView';
import { useDocumentSaving } from '../documents/useDocumentSaving';
import { useDocuments } from '../documents/useDocuments';
import { useSaveShortcut } from '../documents/useSaveShortcut';
import { Button } from '../styles/Button';
import { Icon } from '../styles/Icon';
import { NoticesProvider, useNotices } from '../styles/notices';
import { Toast } from '../styles/Toast';
import { DocumentTabs } from './DocumentTabs';
import { EmptyPage } from './EmptyPage';
import { TitleBar } from './TitleBar';
import { UnsavedDialog } from './UnsavedDialog';
import { useCloseGuard } from './useCloseGuard';
import { useOutsideRoot } from './useOutsideRoot';
import './App.css';

export interface AppProps {
  /** The view mounted for each open document; tests of the shell alone pass a stand-in. */
  DocumentPane?: ComponentType<DocumentViewProps>;
}

export function App(props: AppProps) {
  return (
    <NoticesProvider>
      <Window {...props} />
    </NoticesProvider>
  );
}

function Window({ DocumentPane = DocumentView }: AppProps) {
  const documents = useDocuments();
  const { notice, showNotice } = useNotices();
  const saving = useDocumentSaving({ documents: documents.documents, reportError: documents.reportError, showNotice });
  const guard = useCloseGuard({
    documents: documents.documents,
    closeDocument: documents.closeDocument,
    reportError: documents.reportError,
    saving,
    showNotice,
  });
  useSaveShortcut({ documents: documents.documents, activeId: documents.activeId, save: saving.requestSave, held: guard.isAsking });
  // One account for the window: the sign-in is restored once per page load,
  // whatever the user opens.
  const auth = useAuth();
  const [accountOpen, setAccountOpen] = useState(false);
  const openAccount = useCallback(() => setAccountOpen(true), []);
  const closeAccount = useCallback(() => setAccountOpen(false), []);

  const workspaceShown = documents.documents.length > 0 && documents.activeId !== null && documents.activeDocument !== null;
  const errorBarShown = workspaceShown && documents.error !== null;
  const dialog = guard.closeDialog;
  // While the dialog asks, nothing behind it takes the focus or a press.
  const behindDialog = dialog !== null;
  // The account dialog leaves the title bar usable, and only that.
  const behindAccount = workspaceShown && accountOpen;
  useOutsideRoot(behindDialog || behindAccount);

  return (
    <>
      {workspaceShown ? (
        <main className="workspace" inert={behindDialog}>
          <TitleBar onActionError={documents.reportError}>
            <DocumentTabs
              documents={documents.documents}
              activeId={documents.activeId}
              dirtyDocumentIds={saving.dirtyDocumentIds}
              opening={documents.opening}
              onActivate={documents.activateDocument}
              onClose={guard.requestCloseDocument}
              onOpen={documents.openDocument}
            />
          </TitleBar>
          <section className="documentArea" inert={behindAccount}>
            {documents.documents.map((document) => {
              const active = document.id === documents.activeId;
              return (
                <div key={document.id} className="documentPane" data-active={active ? 'true' : 'false'} aria-hidden={active ? undefined : true}>
                  <DocumentPane
                    document={document}
                    onError={documents.reportError}
                    onDirtyChange={saving.onDirtyChange}
                    onLifecycleChange={saving.onLifecycleChange}
                    onSaveRequest={saving.requestSave}
                    authState={auth.state}
                    onOpenAccount={openAccount}
                    restore={documents.restoreOf(document.id)}
                    onRestored={documents.reportRestored}
                  />
                </div>
              );
            })}
          </section>
          <AccountDialog
            open={accountOpen}
            auth={auth}
            hasUnsavedDocuments={saving.dirtyDocumentIds.size > 0}
            isAnyDocumentUnsaved={saving.isAnyDocumentDirty}
            onClose={closeAccount}
          />
        </main>
      ) : (
        <main className="emptyWindow" inert={behindDialog}>
          <TitleBar onActionError={documents.reportError} />
          <EmptyPage opening={documents.opening} error={documents.error} onOpen={documents.openDocument} />
        </main>
      )}
      {(errorBarShown || notice) && (
        <div className="feedbackStack" inert={behindDialog || behindAccount}>
          {errorBarShown && (
            <div className="errorBar" role="alert">
              <Icon name="alert" size={15} className="errorIcon" />
              <span className="errorText">{documents.error}</span>
              <Button size="compact" variant="ghost" iconOnly aria-label="关闭错误提示" title="关闭错误提示" onClick={documents.dismissError}>
                <Icon name="x" size={14} />
              </Button>
            </div>
          )}
          {notice && <Toast key={notice.id} message={notice.message} tone={notice.tone} />}
        </div>
      )}
      {dialog && (
        <UnsavedDialog
          scope={dialog.scope}
          documents={dialog.documents}
          busy={dialog.busy}
          progress={dialog.progress}
          error={dialog.error}
          onCancel={guard.cancelClose}
          onDiscard={guard.discardAndClose}
          onSave={guard.saveAndClose}
        />
      )}
    </>
  );
}
