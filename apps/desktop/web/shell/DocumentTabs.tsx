import type { OpenDocument } from '../documents/fileSessionApi';
import { Button } from '../styles/Button';
import { Icon } from '../styles/Icon';
import './DocumentTabs.css';

export interface DocumentTabsProps {
  documents: OpenDocument[];
  activeId: string | null;
  dirtyDocumentIds: ReadonlySet<string>;
  opening: boolean;
  onActivate(id: string): void;
  onClose(id: string): void;
  onOpen(): void;
}

export function closeTabLabel(name: string, dirty: boolean): string {
  return `关闭 ${name}${dirty ? '（有未保存的更改）' : ''}`;
}

export function DocumentTabs({ documents, activeId, dirtyDocumentIds, opening, onActivate, onClose, onOpen }: DocumentTabsProps) {
  return (
    <nav className="tabs" aria-label="已打开的文档">
      <ul className="list">
        {documents.map((document) => {
          const active = document.id === activeId;
          const dirty = dirtyDocumentIds.has(document.id);
          const closeLabel = closeTabLabel(document.name, dirty);
          return (
            <li key={document.id} className="tab" data-active={active ? 'true' : 'false'} data-dirty={dirty ? 'true' : undefined}>
              <button
                type="button"
                className="tabLabel"
                title={document.path}
                aria-current={active ? 'page' : undefined}
                onClick={() => onActivate(document.id)}
              >
                <Icon name="document" size={15} className="tabIcon" />
                <span className="tabName">{document.name}</span>
              </button>
              <Button
                size="compact"
                variant="ghost"
                iconOnly
                className="close"
                aria-label={closeLabel}
                title={closeLabel}
                onClick={() => onClose(document.id)}
              >
                <span className="dirtyDot" />
                <Icon name="x" size={14} className="closeIcon" />
              </Button>
            </li>
          );
        })}
      </ul>
      <Button size="compact" variant="ghost" iconOnly className="add" aria-label="打开另一个文档" title="打开另一个文档" disabled={opening} onClick={onOpen}>
        <Icon name="plus" />
      </Button>
    </nav>
  );
}
