import { useEffect, useLayoutEffect, useRef, type ChangeEvent, type KeyboardEvent, type PointerEvent, type RefObject } from 'react';
import { Button } from '../styles/Button';
import { Icon } from '../styles/Icon';
import { ChangePreview } from './ChangePreview';
import { UNVERIFIED_LABEL } from './changeApproval';
import { ChatMessage } from './ChatMessage';
import styles from './AssistantPanel.module.css';
import type { AssistantPanelController, AssistantPhase, PanelModel } from './panelTypes';
import { useAssistantPanelSize, type PanelResizeMode } from './useAssistantPanelSize';

export type { AssistantPanelController } from './panelTypes';

export interface AssistantPanelProps {
  controller: AssistantPanelController;
}

const SEND_LABELS: Record<AssistantPhase, string> = {
  idle: '发送',
  generating: '停止生成',
  preparing: '正在准备',
  retrieving: '正在查询知识库',
  validating: '正在校验修改',
  applying: '正在应用修改',
  undoing: '正在撤销修改',
  cancelling: '正在停止',
};

const HINTS: Record<AssistantPhase, string> = {
  idle: 'Enter 发送，Shift+Enter 换行',
  preparing: '正在准备',
  retrieving: '正在查询知识库',
  generating: '正在生成',
  validating: '正在校验文档修改',
  applying: '正在应用修改',
  undoing: '正在撤销修改',
  cancelling: '正在停止',
};

const COMPOSER_MIN_HEIGHT = 36;
const COMPOSER_MAX_HEIGHT = 116;

export function AssistantPanel({ controller }: AssistantPanelProps) {
  // The size hook lives while the view does, so the stored size is read once
  // even while the panel is closed.
  const sizing = useAssistantPanelSize();
  if (!controller.open) return null;
  return <OpenAssistantPanel controller={controller} sizing={sizing} />;
}

function OpenAssistantPanel({ controller, sizing }: AssistantPanelProps & { sizing: ReturnType<typeof useAssistantPanelSize> }) {
  const busy = controller.phase !== 'idle';
  const inputRef = useRef<HTMLTextAreaElement>(null);
  const messagesEndRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    inputRef.current?.focus({ preventScroll: true });
  }, [controller.focusVersion]);

  useEffect(() => {
    // Only the list scrolls: scrollIntoView would also move the panel and the
    // view, which clip their overflow but can still be scrolled.
    // The end marker is the list's last child: its bottom is the list's end.
    const list = messagesEndRef.current?.parentElement;
    if (list) list.scrollTop = list.scrollHeight;
  }, [controller.messages, controller.pendingAction, controller.latestAction]);

  const { begin, move, end, resizeWithKeyboard, reset } = sizing;
  const handleEvents = (mode: PanelResizeMode) => ({
    onPointerDown: (event: PointerEvent<HTMLElement>) => begin(mode, event),
    onPointerMove: move,
    onPointerUp: end,
    onPointerCancel: end,
    onLostPointerCapture: end,
  });

  return (
    <aside
      ref={sizing.panelRef}
      className={styles.panel}
      style={sizing.panelStyle}
      aria-label="文档助手"
      data-resizing={sizing.resizing ? 'true' : undefined}
    >
      <div
        role="separator"
        aria-orientation="vertical"
        aria-label="调整文档助手宽度"
        aria-valuenow={sizing.size.width}
        tabIndex={0}
        className={styles.resizeWidth}
        data-ai-panel-handle="width"
        {...handleEvents('width')}
        onKeyDown={(event) => resizeWithKeyboard('width', event)}
      />
      <div
        role="separator"
        aria-orientation="horizontal"
        aria-label="调整文档助手高度"
        aria-valuenow={sizing.size.height}
        tabIndex={0}
        className={styles.resizeHeight}
        data-ai-panel-handle="height"
        {...handleEvents('height')}
        onKeyDown={(event) => resizeWithKeyboard('height', event)}
      />
      <button
        type="button"
        aria-label="同时调整文档助手宽度和高度；双击恢复默认大小"
        title="拖动调整大小，双击恢复默认"
        className={styles.resizeCorner}
        data-ai-panel-handle="both"
        {...handleEvents('both')}
        onDoubleClick={reset}
        onKeyDown={(event) => {
          if (event.key === 'Enter' || event.key === ' ') {
            event.preventDefault();
            reset();
            return;
          }
          resizeWithKeyboard('both', event);
        }}
      />

      <PanelHeader controller={controller} busy={busy} />
      <AssistantOptions controller={controller} busy={busy} />
      {controller.activeContextLabel ? (
        <div className={styles.contextLine}>
          <span className={styles.contextText}>
            已锁定 <strong>{controller.activeContextLabel}</strong>
          </span>
          <Button
            size="compact"
            variant="ghost"
            aria-label="解除当前目标锁定"
            title="解除目标锁定；下一轮按当前指令重新判断范围"
            disabled={busy}
            onClick={controller.clearContext}
          >
            解除
          </Button>
        </div>
      ) : null}
      <MessageList controller={controller} busy={busy} messagesEndRef={messagesEndRef} />
      {controller.error ? (
        <div className={styles.errorLine} role="alert">
          <Icon name="alert" size={14} />
          <span>{controller.error}</span>
        </div>
      ) : null}
      <Composer controller={controller} inputRef={inputRef} />
    </aside>
  );
}

function PanelHeader({ controller, busy }: { controller: AssistantPanelController; busy: boolean }) {
  return (
    <header className={styles.header}>
      <span className={styles.title}>
        <Icon name="sparkles" size={15} />
        <span>文档助手</span>
      </span>
      <span className={styles.headerActions}>
        <Button
          size="compact"
          variant="ghost"
          iconOnly
          aria-label="清空当前对话"
          title="清空当前对话"
          disabled={busy || controller.messages.length === 0}
          onClick={controller.clearConversation}
        >
          <Icon name="trash" size={14} />
        </Button>
        <Button size="compact" variant="ghost" iconOnly aria-label="关闭文档助手" title="关闭" onClick={() => controller.setOpen(false)}>
          <Icon name="x" size={15} />
        </Button>
      </span>
    </header>
  );
}

function modelOptionText(model: PanelModel): string {
  const vision = model.capabilities.includes('vision');
  if (model.recommended && vision) return `${model.displayName}（推荐，视觉）`;
  if (model.recommended) return `${model.displayName}（推荐）`;
  if (vision) return `${model.displayName}（视觉）`;
  return model.displayName;
}

export function AssistantOptions({ controller, busy }: { controller: AssistantPanelController; busy: boolean }) {
  const chosen = controller.selectedKnowledgeBaseIds.length;
  return (
    <div className={styles.options}>
      <label className={styles.modelField}>
        <span className={styles.visuallyHidden}>模型</span>
        <select
          className={styles.modelSelect}
          aria-label="选择 AI 模型"
          title="选择 AI 模型"
          value={controller.selectedModelId}
          disabled={controller.modelsLoading || busy}
          onChange={(event: ChangeEvent<HTMLSelectElement>) => controller.selectModel(event.target.value)}
        >
          {controller.models.length === 0 ? (
            <option value="">{controller.modelsLoading ? '正在读取模型' : '暂无可用模型'}</option>
          ) : (
            controller.models.map((model) => (
              <option key={model.id} value={model.id}>
                {modelOptionText(model)}
              </option>
            ))
          )}
        </select>
        <Icon name="chevronDown" size={12} className={styles.selectChevron} />
      </label>
      <details className={styles.knowledge} title="选择云知识库">
        <summary className={styles.knowledgeSummary} data-active={chosen > 0 ? 'true' : undefined}>
          <Icon name="database" size={14} />
          <span>知识库</span>
          {chosen > 0 && <span className={styles.badge}>{chosen}</span>}
        </summary>
        <div className={styles.knowledgeMenu}>
          {controller.knowledgeLoading ? (
            <div className={styles.knowledgeNote}>正在读取可查询知识库</div>
          ) : controller.knowledgeBases.length === 0 ? (
            <div className={styles.knowledgeNote}>没有可查询的知识库</div>
          ) : (
            controller.knowledgeBases.map((base) => {
              const ready = base.status === 'ready';
              return (
                <label key={base.id} className={styles.knowledgeRow} data-ready={ready ? 'true' : 'false'}>
                  <input
                    type="checkbox"
                    checked={controller.selectedKnowledgeBaseIds.includes(base.id)}
                    disabled={busy || !ready}
                    onChange={() => controller.toggleKnowledgeBase(base.id)}
                  />
                  <span className={styles.knowledgeText}>
                    <span className={styles.knowledgeName}>{base.name}</span>
                    <span className={styles.knowledgeMeta}>{ready ? `${base.documentCount} 个文档` : '暂不可查询'}</span>
                  </span>
                </label>
              );
            })
          )}
        </div>
      </details>
    </div>
  );
}

export function MessageList({
  controller,
  busy,
  messagesEndRef,
}: {
  controller: AssistantPanelController;
  busy: boolean;
  messagesEndRef: RefObject<HTMLDivElement | null>;
}) {
  const latest = controller.latestAction;
  // a write whose check and automatic undo failed: in the document, not verified
  const unverified = latest !== null && !latest.undone && latest.verificationLabel === UNVERIFIED_LABEL;
  return (
    <div className={styles.messages} aria-live="polite">
      {controller.messages.length === 0 ? (
        <div className={styles.emptyState}>
          <Icon name="sparkles" size={20} />
          <strong>阅读，也可以直接修改</strong>
          <span>描述你的目标；选中文字后输入要求，会精确作用于选区。</span>
        </div>
      ) : (
        controller.messages.map((message) => <ChatMessage key={message.id} message={message} />)
      )}
      {controller.pendingAction && (
        <ChangePreview
          action={controller.pendingAction}
          disabled={busy}
          onDiscard={controller.discardPendingAction}
          onApply={controller.confirmPendingAction}
        />
      )}
      {latest && (
        <section
          className={styles.receipt}
          aria-label="最近一次文档修改"
          data-undone={latest.undone ? 'true' : 'false'}
          data-unverified={unverified ? 'true' : undefined}
        >
          <Icon name={latest.undone ? 'undo' : unverified ? 'alert' : 'check'} size={14} />
          <span className={styles.receiptState}>{latest.undone ? '已撤销' : unverified ? '仍在文档中' : '已应用'}</span>
          <span className={styles.receiptSummary}>
            {latest.summary}
            {!latest.undone && `（${latest.verificationLabel}）`}
          </span>
          {!latest.undone && (
            <Button size="compact" variant="ghost" disabled={busy} onClick={controller.undoLatestAction}>
              撤销
            </Button>
          )}
        </section>
      )}
      <div ref={messagesEndRef} className={styles.messagesEnd} />
    </div>
  );
}

function isImeEnter(event: KeyboardEvent<HTMLTextAreaElement>, composing: boolean): boolean {
  // WebKit delivers the Enter that commits a composition after
  // compositionend, flagged only by the legacy key code.
  return composing || event.nativeEvent.isComposing || event.keyCode === 229;
}

export function Composer({ controller, inputRef }: { controller: AssistantPanelController; inputRef: RefObject<HTMLTextAreaElement | null> }) {
  const phase = controller.phase;
  const busy = phase !== 'idle';
  const composing = useRef(false);
  const empty = controller.draft.trim() === '';

  useLayoutEffect(() => {
    const box = inputRef.current;
    if (!box) return;
    box.style.height = 'auto';
    const wanted = Math.min(COMPOSER_MAX_HEIGHT, Math.max(COMPOSER_MIN_HEIGHT, box.scrollHeight));
    box.style.height = `${wanted}px`;
  }, [controller.draft, inputRef]);

  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Enter' || event.shiftKey) return;
    if (isImeEnter(event, composing.current)) return;
    event.preventDefault();
    controller.send();
  };

  return (
    <div className={styles.composer}>
      <div className={styles.composerRow}>
        <textarea
          ref={inputRef}
          className={styles.composerInput}
          rows={1}
          value={controller.draft}
          placeholder={controller.activeContextLabel ? `告诉 AI 如何处理${controller.activeContextLabel}` : '告诉 AI 你想了解或修改什么'}
          aria-label="向文档助手提问或提出修改要求"
          disabled={busy}
          onChange={(event) => controller.setDraft(event.target.value)}
          onKeyDown={onKeyDown}
          onCompositionStart={() => {
            composing.current = true;
          }}
          onCompositionEnd={() => {
            composing.current = false;
          }}
        />
        {busy ? (
          <Button
            size="compact"
            variant="secondary"
            iconOnly
            aria-label={SEND_LABELS[phase]}
            title={SEND_LABELS[phase]}
            disabled={phase !== 'generating'}
            onClick={controller.stop}
            data-composer-button="stop"
          >
            <Icon name="stop" size={14} />
          </Button>
        ) : (
          <Button
            size="compact"
            variant="primary"
            iconOnly
            aria-label={SEND_LABELS.idle}
            title={SEND_LABELS.idle}
            disabled={empty}
            onClick={controller.send}
            data-composer-button="send"
          >
            <Icon name="send" size={14} />
          </Button>
        )}
      </div>
      <div className={styles.composerHint}>{HINTS[phase]}</div>
    </div>
  );
}
