// The menu of a right-click in a document: a header naming the object, the
// local items (copy, select) and the assistant's items for that object. A
// press anywhere outside closes it with "dismiss"; the layer under it keeps
// that press from reaching the document.
import { contextMenuModel, placeContextMenu, type ContextMenuCloseReason, type LocalActionId } from './contextMenuModel';
import type { ContextMenuRequest, ContextTarget } from './SuperDocController.types';
import './DocumentContextMenu.css';

export const AI_NOT_CONNECTED = 'AI 功能尚未接入';

export interface DocumentContextMenuProps {
  request: Pick<ContextMenuRequest, 'x' | 'y' | 'target'>;
  onClose(reason: ContextMenuCloseReason): void;
  onLocalAction(id: LocalActionId, target: ContextTarget): void;
  /** The assistant's handler; without one its items are shown disabled. */
  onAIAction?(id: string, target: ContextTarget): void;
}

export function DocumentContextMenu({ request, onClose, onLocalAction, onAIAction }: DocumentContextMenuProps) {
  const model = contextMenuModel(request.target);
  if (!model) return null;
  const count = model.localActions.length + model.aiActions.length;
  const { left, top } = placeContextMenu(request.x, request.y, count, { width: window.innerWidth, height: window.innerHeight });
  const target = request.target;
  return (
    <div className="documentContextLayer" onPointerDown={() => onClose('dismiss')} onContextMenu={(event) => event.preventDefault()}>
      <div
        className="documentContextMenu"
        role="menu"
        aria-label={`${model.targetLabel}操作`}
        style={{ left, top }}
        onPointerDown={(event) => event.stopPropagation()}
      >
        <div className="documentContextHeader">{model.targetLabel}</div>
        {model.localActions.map((item) => (
          <button
            key={item.id}
            type="button"
            role="menuitem"
            className="documentContextItem"
            onClick={() => {
              onLocalAction(item.id, target);
              onClose(item.id === 'copy' ? 'copy' : 'select');
            }}
          >
            {item.label}
          </button>
        ))}
        {model.localActions.length > 0 && model.aiActions.length > 0 && <div className="documentContextGap" aria-hidden="true" />}
        {model.aiActions.map((item) => (
          <button
            key={item.id}
            type="button"
            role="menuitem"
            className="documentContextItem"
            disabled={!onAIAction}
            title={onAIAction ? undefined : AI_NOT_CONNECTED}
            onClick={() => {
              if (!onAIAction) return;
              onAIAction(item.id, target);
              onClose('ai');
            }}
          >
            {item.label}
          </button>
        ))}
        {!onAIAction && model.aiActions.length > 0 && <div className="documentContextNote">{AI_NOT_CONNECTED}</div>}
      </div>
    </div>
  );
}
