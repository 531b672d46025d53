// The toolbar of one document view: zoom, page count, font badge, search
// box, assistant, account and save. It only shows the controller's state and
// reports presses; the view decides what each press does.
import { useEffect, useRef, useState, type ChangeEvent, type CompositionEvent, type KeyboardEvent, type MouseEvent } from 'react';
import { Button } from '../styles/Button';
import { Icon, type IconName } from '../styles/Icon';
import { MANUAL_ZOOM_MAX, MANUAL_ZOOM_MIN } from './SuperDocController';
import type { SuperDocControllerState } from './SuperDocController.types';
import { fontStatusText, isFontDiagnostics } from './fontMapping';

/** What the toolbar reads of the account hook's state. */
export interface DocumentAuthState {
  status: string;
  user?: { displayName?: string | null; phone?: string | null; email?: string | null } | null;
  [field: string]: unknown;
}

export const SIGNED_OUT_AUTH_STATE: DocumentAuthState = { status: 'loggedOut', user: null };

export interface DocumentToolbarProps {
  state: SuperDocControllerState;
  onZoomOut(): void;
  onZoomIn(): void;
  onFitWidth(): void;
  onSearch(text: string): void;
  onSearchClear(): void;
  onSearchPrevious(): void;
  onSearchNext(): void;
  onSave(): void;
  authState: DocumentAuthState;
  onOpenAccount(): void;
  aiOpen: boolean;
  aiBusy: boolean;
  onToggleAi(): void;
}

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

function saveLabel(state: SuperDocControllerState): string {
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

interface SearchBoxProps {
  state: SuperDocControllerState;
  disabled: boolean;
  onSearch(text: string): void;
  onSearchClear(): void;
  onSearchPrevious(): void;
  onSearchNext(): void;
}

function SearchBox({ state, disabled, onSearch, onSearchClear, onSearchPrevious, onSearchNext }: SearchBoxProps) {
  const [text, setText] = useState(state.searchQuery);
  const composing = useRef(false);
  const input = useRef<HTMLInputElement>(null);

  // A clear from elsewhere empties the box, but never under a running composition.
  useEffect(() => {
    if (!composing.current) setText(state.searchQuery);
  }, [state.searchQuery]);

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
  const navigable = state.status === 'ready' && (state.searchPending || state.searchTotal > 0);
  return (
    <div className="toolbarSearch" aria-busy={state.searchPending ? 'true' : undefined} data-disabled={disabled ? 'true' : undefined}>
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
        {searchCountText(state, text)}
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

export function DocumentToolbar(props: DocumentToolbarProps) {
  const { state, authState } = props;
  const ready = state.status === 'ready';
  const diagnostics = isFontDiagnostics(state.fontDiagnostics) ? state.fontDiagnostics : null;
  const fontText = fontStatusText(diagnostics);
  const account = accountLabel(authState);
  const aiLabel = props.aiOpen ? '关闭文档助手' : '打开文档助手';
  const save = saveLabel(state);
  return (
    <div className="documentToolbar" role="toolbar" aria-label="文档工具栏">
      <div className="toolbarGroup toolbarZoom">
        <Button size="compact" variant="ghost" iconOnly aria-label="缩小" title="缩小" disabled={!ready || state.zoom <= MANUAL_ZOOM_MIN} onClick={props.onZoomOut}>
          <Icon name="minus" />
        </Button>
        <button type="button" className="toolbarZoomValue" title="适合页面宽度" disabled={!ready} onClick={props.onFitWidth}>
          {state.zoomMode === 'fit-width' ? '适宽' : `${state.zoom}%`}
        </button>
        <Button size="compact" variant="ghost" iconOnly aria-label="放大" title="放大" disabled={!ready || state.zoom >= MANUAL_ZOOM_MAX} onClick={props.onZoomIn}>
          <Icon name="plus" />
        </Button>
        {state.totalPages > 0 && <span className="toolbarPages">{state.totalPages} 页</span>}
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
      <SearchBox
        state={state}
        disabled={!ready}
        onSearch={props.onSearch}
        onSearchClear={props.onSearchClear}
        onSearchPrevious={props.onSearchPrevious}
        onSearchNext={props.onSearchNext}
      />
      <div className="toolbarGroup toolbarActions">
        <Button
          size="compact"
          variant="ghost"
          iconOnly
          className="toolbarAssistant"
          aria-label={aiLabel}
          title={props.aiOpen ? '关闭文档助手' : '文档助手'}
          data-active={props.aiOpen ? 'true' : undefined}
          data-busy={props.aiBusy ? 'true' : undefined}
          disabled={!ready}
          onClick={props.onToggleAi}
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
          onClick={props.onOpenAccount}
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
          data-dirty={state.dirty ? 'true' : undefined}
          disabled={!ready || state.saving}
          onClick={props.onSave}
        >
          <Icon name="save" size={16} />
        </Button>
      </div>
    </div>
  );
}
