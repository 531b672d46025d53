import { useEffect, useRef, type KeyboardEvent } from 'react';
import type { OpenDocument } from '../documents/fileSessionApi';
import { Button } from '../styles/Button';
import { Icon } from '../styles/Icon';
import { isTabKey } from '../styles/keys';
import type { CloseScope, SaveProgress } from './useCloseGuard';
import './UnsavedDialog.css';

export interface UnsavedDialogProps {
  scope: CloseScope;
  documents: OpenDocument[];
  busy: boolean;
  progress: SaveProgress | null;
  error: string | null;
  onCancel(): void;
  onDiscard(): void;
  onSave(): void;
}

const LISTED_ROWS = 5;

export function saveButtonText(scope: CloseScope, busy: boolean, progress: SaveProgress | null): string {
  if (!busy) return scope === 'window' ? '全部保存并退出' : '保存并关闭';
  return progress && progress.total > 1 ? `正在保存 ${progress.current}/${progress.total}` : '正在保存…';
}

export function UnsavedDialog({ scope, documents, busy, progress, error, onCancel, onDiscard, onSave }: UnsavedDialogProps) {
  const dialogRef = useRef<HTMLDivElement>(null);
  const cancelRef = useRef<HTMLButtonElement>(null);

  // Remember who had the focus, move it to "取消" once the dialog is drawn,
  // and give it back when the dialog goes away.
  useEffect(() => {
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const timer = setTimeout(() => cancelRef.current?.focus(), 0);
    return () => {
      clearTimeout(timer);
      if (previous && previous.isConnected) previous.focus({ preventScroll: true });
    };
  }, []);

  // A focused button that turns disabled would drop the focus out of the
  // dialog; keep it on the dialog so its keys still work.
  useEffect(() => {
    if (!busy) return;
    const dialog = dialogRef.current;
    const focused = document.activeElement;
    if (dialog && focused instanceof HTMLButtonElement && dialog.contains(focused)) dialog.focus({ preventScroll: true });
  }, [busy]);

  const onKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      if (!busy) onCancel();
      return;
    }
    if (!isTabKey(event)) return;
    const buttons = [...(dialogRef.current?.querySelectorAll<HTMLButtonElement>('button') ?? [])].filter((button) => !button.disabled);
    if (buttons.length === 0) {
      event.preventDefault();
      return;
    }
    const first = buttons[0];
    const last = buttons[buttons.length - 1];
    const focused = document.activeElement;
    const inside = buttons.includes(focused as HTMLButtonElement);
    if (event.shiftKey && (focused === first || !inside)) {
      event.preventDefault();
      last.focus();
    } else if (!event.shiftKey && (focused === last || !inside)) {
      event.preventDefault();
      first.focus();
    }
  };

  const description =
    scope === 'window'
      ? `${documents.length} 个文档还有未保存的更改。`
      : `“${documents[0]?.name ?? '当前文档'}”还有未保存的更改。`;
  const hidden = documents.length - LISTED_ROWS;

  return (
    <div className="unsavedLayer">
      <div
        ref={dialogRef}
        className="unsavedDialog"
        role="dialog"
        aria-modal="true"
        aria-labelledby="unsaved-dialog-title"
        aria-describedby="unsaved-dialog-description"
        aria-busy={busy ? 'true' : 'false'}
        tabIndex={-1}
        onKeyDown={onKeyDown}
      >
        <div className="heading">
          <span className="headingIcon">
            <Icon name="document" size={17} />
          </span>
          <div className="headingText">
            <h2 id="unsaved-dialog-title">{scope === 'window' ? '保存更改后再退出？' : '保存更改后再关闭？'}</h2>
            <p id="unsaved-dialog-description">{description}</p>
          </div>
        </div>
        {scope === 'window' ? (
          <ul className="documentList" aria-label="未保存的文档">
            {documents.slice(0, LISTED_ROWS).map((document) => (
              <li key={document.id} className="documentRow">
                <span className="documentName" title={document.path}>
                  {document.name}
                </span>
                <span className="documentState">未保存</span>
              </li>
            ))}
            {hidden > 0 && <li className="documentRow more">以及另外 {hidden} 个文档</li>}
          </ul>
        ) : (
          <p className="warning">如果不保存，本次修改将无法恢复。</p>
        )}
        {error && (
          <div className="dialogError" role="alert">
            <Icon name="alert" size={14} />
            <span>{error}</span>
          </div>
        )}
        <div className="actions">
          <Button variant="ghost" className="discard" disabled={busy} onClick={onDiscard}>
            {scope === 'window' ? '不保存并退出' : '不保存'}
          </Button>
          <Button ref={cancelRef} variant="secondary" className="cancel" disabled={busy} onClick={onCancel}>
            取消
          </Button>
          <Button variant="primary" className="save" disabled={busy} onClick={onSave}>
            {busy && <span className="spinner" aria-hidden="true" />}
            {saveButtonText(scope, busy, progress)}
          </Button>
        </div>
      </div>
    </div>
  );
}
