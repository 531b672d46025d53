// The toolbar of one document view: zoom, page count, font badge, search
// box, assistant, account and save. Each part reads only the state it shows
// from the document's controller and acts on it directly; what is not the
// controller's (save request, account, assistant) comes from the view.
import { useEffect, useRef, useState, type ChangeEvent, type CompositionEvent, type KeyboardEvent, type MouseEvent } from 'react';
import { Button } from '../styles/Button';
import { Icon, type IconName } from '../styles/Icon';
import { useDocumentState, useDocumentView, type DocumentAuthState } from './documentContext';
import { MANUAL_ZOOM_MAX, MANUAL_ZOOM_MIN, ZOOM_STEP } from './SuperDocController';
import type { SuperDocControllerState } from './SuperDocController.types';
import { fontStatusText, isFontDiagnostics } from './fontMapping';

export { SIGNED_OUT_AUTH_STATE, type DocumentAuthState } from './documentContext';

const filled = (text: string | null | undefined): text is string => typeof text === 'string' && text.trim() !== '';

export function accountLabel(auth: DocumentAuthState): string {
  switch (auth.status) {
    case 'authenticated': {
      const user = auth.user ?? {};
      const name = [user.displayName, user.phone, user.email].find(filled);
      return `Vrel 账号：${name ?? '已登录'}`;
    }
    case 'restoring':
      return '正在恢复 Vrel 账号';
    case 'offline':
      return 'Vrel 账号暂时离线';
    default:
      return '登录 Vrel 账号';
  }
}

export function searchCountText(state: Pick<SuperDocControllerState, 'searchPending' | 'searchTotal' | 'searchIndex'>, boxText: string): string {
  if (boxText.trim() === '') return '';
  if (state.searchPending) return '搜索中';
  if (state.searchTotal > 0 && state.searchIndex >= 0) return `${state.searchIndex + 1} / ${state.searchTotal}`;
  if (state.searchTotal > 0) return `${state.searchTotal} 项`;
  return '无结果';
}

export type SearchKeyAction = 'clear' | 'previous' | 'next' | null;

export function searchKeyAction(key: { key: string; shiftKey: boolean; isComposing?: boolean }, text: string, composing: boolean): SearchKeyAction {
  if (composing || key.isComposing) return null;
  if (key.key === 'Escape') return 'clear';
  if (key.key !== 'Enter' || text.trim() === '') return null;
  return key.shiftKey ? 'previous' : 'next';
}

function saveLabel(state: Pick<SuperDocControllerState, 'saving' | 'dirty'>): string {
  if (state.saving) return '正在保存';
  return state.dirty ? '保存（有未保存的更改）' : '保存';
}

interface SearchButtonProps {
  label: string;
  icon: IconName;
  disabled?: boolean;
  onClick(): void;
  onMouseDown?(event: MouseEvent<HTMLButtonElement>): void;
}

function SearchButton({ label, icon, disabled, onClick, onMouseDown }: SearchButtonProps) {
  return (
    <Button size="compact" variant="ghost" iconOnly className="toolbarSearchButton" aria-label={label} title={label} disabled={disabled} onMouseDown={onMouseDown} onClick={onClick}>
      <Icon name={icon} size={13} />
    </Button>
  );
}

function SearchBox() {
  const { controller } = useDocumentView();
  const status = useDocumentState((s) => s.status);
  const searchQuery = useDocumentState((s) => s.searchQuery);
  const searchPending = useDocumentState((s) => s.searchPending);
  const searchTotal = useDocumentState((s) => s.searchTotal);
  const searchIndex = useDocumentState((s) => s.searchIndex);
  const disabled = status !== 'ready';
  const onSearch = (value: string) => controller?.search(value);
  const onSearchClear = () => controller?.clearSearch();
  const onSearchPrevious = () => controller?.moveSearch(-1);
  const onSearchNext = () => controller?.moveSearch(1);
  const [text, setText] = useState(searchQuery);
  const composing = useRef(false);
  const input = useRef<HTMLInputElement>(null);

  // A clear from elsewhere empties the box, but never under a running composition.
  useEffect(() => {
    if (!composing.current) setText(searchQuery);
  }, [searchQuery]);

  const onChange = (event: ChangeEvent<HTMLInputElement>) => {
    const value = event.target.value;
    setText(value);
    if (!composing.current && !(event.nativeEvent as InputEvent).isComposing) onSearch(value);
  };
  const onCompositionStart = () => {
    composing.current = true;
  };
  const onCompositionEnd = (event: CompositionEvent<HTMLInputElement>) => {
    composing.current = false;
    const value = event.currentTarget.value;
    setText(value);
    onSearch(value);
  };
  const refocus = () => input.current?.focus({ preventScroll: true });
  const onKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    const action = searchKeyAction(event.nativeEvent, text, composing.current);
    if (!action) return;
    event.preventDefault();
    if (action === 'clear') {
      setText('');
      onSearchClear();
    } else if (action === 'previous') {
      onSearchPrevious();
      refocus();
    } else {
      onSearchNext();
      refocus();
    }
  };

  const hasQuery = text.trim() !== '';
  const navigable = status === 'ready' && (searchPending || searchTotal > 0);
  return (
    <div className="toolbarSearch" aria-busy={searchPending ? 'true' : undefined} data-disabled={disabled ? 'true' : undefined}>
      <Icon name="search" size={14} className="toolbarSearchIcon" />
      <input
        ref={input}
        type="search"
        className="toolbarSearchInput"
        placeholder="搜索文档"
        aria-label="在文档中查找"
        value={text}
        disabled={disabled}
        onChange={onChange}
        onCompositionStart={onCompositionStart}
        onCompositionEnd={onCompositionEnd}
        onKeyDown={onKeyDown}
      />
      <span className="toolbarSearchCount" aria-live="polite" data-visible={hasQuery ? 'true' : undefined}>
        {searchCountText({ searchPending, searchTotal, searchIndex }, text)}
      </span>
      {hasQuery && (
        <SearchButton
          label="清除搜索"
          icon="x"
          // Pressing it keeps the focus in the box.
          onMouseDown={(event) => event.preventDefault()}
          onClick={() => {
            setText('');
            onSearchClear();
          }}
        />
      )}
      <SearchButton label="上一个匹配项" icon="chevronUp" disabled={!navigable} onClick={() => (onSearchPrevious(), refocus())} />
      <SearchButton label="下一个匹配项" icon="chevronDown" disabled={!navigable} onClick={() => (onSearchNext(), refocus())} />
    </div>
  );
}

function ZoomGroup() {
  const { controller, firstPageShown } = useDocumentView();
  const ready = useDocumentState((s) => s.status === 'ready');
  // The first pages are on screen while the rest of the document still opens.
  const opening = useDocumentState((s) => s.status === 'loading') && firstPageShown;
  const zoom = useDocumentState((s) => s.zoom);
  const zoomMode = useDocumentState((s) => s.zoomMode);
  const totalPages = useDocumentState((s) => s.totalPages);
  const fontDiagnostics = useDocumentState((s) => s.fontDiagnostics);
  const diagnostics = isFontDiagnostics(fontDiagnostics) ? fontDiagnostics : null;
  const fontText = fontStatusText(diagnostics);
  const zoomBy = (step: number) => controller?.setZoom(controller.state.zoom + step);
  return (
    <div className="toolbarGroup toolbarZoom">
      <Button size="compact" variant="ghost" iconOnly aria-label="缩小" title="缩小" disabled={!ready || zoom <= MANUAL_ZOOM_MIN} onClick={() => zoomBy(-ZOOM_STEP)}>
        <Icon name="minus" />
      </Button>
      <button type="button" className="toolbarZoomValue" title="适合页面宽度" disabled={!ready} onClick={() => controller?.setFitWidth()}>
        {zoomMode === 'fit-width' ? '适宽' : `${zoom}%`}
      </button>
      <Button size="compact" variant="ghost" iconOnly aria-label="放大" title="放大" disabled={!ready || zoom >= MANUAL_ZOOM_MAX} onClick={() => zoomBy(ZOOM_STEP)}>
        <Icon name="plus" />
      </Button>
      {opening && (
        <span className="toolbarOpening" role="status">
          正在打开文档
        </span>
      )}
      {totalPages > 0 && <span className="toolbarPages">{totalPages} 页</span>}
      {fontText && (
        <span
          className="toolbarFontBadge"
          title={fontText}
          aria-label={fontText}
          role="status"
          data-risk={diagnostics && diagnostics.riskyReplacementCount > 0 ? 'true' : undefined}
        >
          字体
        </span>
      )}
    </div>
  );
}

function ActionGroup() {
  const view = useDocumentView();
  const ready = useDocumentState((s) => s.status === 'ready');
  const saving = useDocumentState((s) => s.saving);
  const dirty = useDocumentState((s) => s.dirty);
  const authState: DocumentAuthState = view.authState;
  const account = accountLabel(authState);
  const aiLabel = view.assistantOpen ? '关闭文档助手' : '打开文档助手';
  const save = saveLabel({ saving, dirty });
  return (
    <div className="toolbarGroup toolbarActions">
      <Button
        size="compact"
        variant="ghost"
        iconOnly
        className="toolbarAssistant"
        aria-label={aiLabel}
        title={view.assistantOpen ? '关闭文档助手' : '文档助手'}
        data-active={view.assistantOpen ? 'true' : undefined}
        data-busy={view.assistantBusy ? 'true' : undefined}
        disabled={!ready}
        onClick={view.toggleAssistant}
      >
        <Icon name="sparkles" size={16} />
      </Button>
      <Button
        size="compact"
        variant="ghost"
        iconOnly
        className="toolbarAccount"
        aria-label={account}
        title={account}
        data-status={authState.status}
        onClick={view.openAccount}
      >
        <Icon name="user" size={16} />
      </Button>
      <Button
        size="compact"
        variant="ghost"
        iconOnly
        className="toolbarSave"
        aria-label={save}
        title={save}
        data-dirty={dirty ? 'true' : undefined}
        disabled={!ready || saving}
        onClick={view.requestSave}
      >
        <Icon name="save" size={16} />
      </Button>
    </div>
  );
}

export function DocumentToolbar() {
  return (
    <div className="documentToolbar" role="toolbar" aria-label="文档工具栏">
      <ZoomGroup />
      <SearchBox />
      <ActionGroup />
    </div>
  );
}
