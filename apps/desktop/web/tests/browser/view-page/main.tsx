// A bare page for the document view's browser test: a tab strip and one
// mounted view per open document, laid out the way the shell does it (every
// view stays mounted, only the active one shows). Documents are opened from
// the test through the host double's file sessions.
import { StrictMode, useEffect, useState } from 'react';
import { createRoot } from 'react-dom/client';
import '../../../styles/global.css';
import { DocumentView } from '../../../documents/DocumentView';
import { openFileSession, type OpenDocument } from '../../../documents/fileSessionApi';

declare global {
  interface Window {
    __openDocument?: (path: string) => Promise<string>;
    __viewEvents?: string[];
  }
}

function Page() {
  const [documents, setDocuments] = useState<OpenDocument[]>([]);
  const [activeId, setActiveId] = useState<string | null>(null);
  useEffect(() => {
    window.__viewEvents = [];
    window.__openDocument = async (path) => {
      const session = await openFileSession(path);
      const opened: OpenDocument = { ...session, id: session.sessionId };
      setDocuments((list) => [...list, opened]);
      setActiveId(opened.id);
      return opened.id;
    };
  }, []);
  const record = (event: string) => window.__viewEvents?.push(event);
  return (
    <div style={{ display: 'grid', gridTemplateRows: '36px minmax(0, 1fr)', height: '100%' }}>
      <div role="tablist" style={{ display: 'flex', gap: 4, alignItems: 'center', padding: '0 8px', background: 'var(--color-chrome)' }}>
        {documents.map((document) => (
          <button key={document.id} role="tab" aria-selected={document.id === activeId} onClick={() => setActiveId(document.id)}>
            {document.name}
          </button>
        ))}
      </div>
      <section style={{ position: 'relative', minHeight: 0, overflow: 'hidden' }}>
        {documents.map((document) => {
          const active = document.id === activeId;
          return (
            <div
              key={document.id}
              className="documentPane"
              data-active={active ? 'true' : 'false'}
              aria-hidden={active ? undefined : true}
              style={{ position: 'absolute', inset: 0, overflow: 'hidden', visibility: active ? 'visible' : 'hidden', zIndex: active ? 1 : 0 }}
            >
              <DocumentView
                document={document}
                onSaved={(id) => record(`saved:${id}`)}
                onError={(error) => record(`error:${String((error as Error)?.message ?? error)}`)}
                onDirtyChange={(id, dirty) => record(`dirty:${id}:${dirty}`)}
                onLifecycleChange={(id, handle) => record(`lifecycle:${id}:${handle ? 'on' : 'off'}`)}
                onSaveRequest={(id) => record(`save-request:${id}`)}
                authState={{ status: 'loggedOut', user: null }}
                onOpenAccount={() => record('account')}
              />
            </div>
          );
        })}
      </section>
    </div>
  );
}

const root = document.getElementById('root');
// Strict mode as in the application: every view mounts, unmounts and mounts again.
if (root)
  createRoot(root).render(
    <StrictMode>
      <Page />
    </StrictMode>,
  );
