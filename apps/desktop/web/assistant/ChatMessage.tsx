import { Component, memo, useEffect, useLayoutEffect, useMemo, useReducer, useRef } from 'react';
import { formatKnowledgeSource } from './prompts';
import styles from './AssistantPanel.module.css';
import { MAX_FORMULAS_PER_ANSWER, PlainAnswer, answerWithinMarkdownLimits, drawnInBlocks, formulaEstimate, prepareDisplayMath, renderChatMarkdown, splitSettledBlocks } from './chatMarkdown';
import type { PanelConversationMessage, PanelMessageActivity } from './panelTypes';
import type { ReactNode } from 'react';

function isLive(activity: PanelMessageActivity): boolean {
  return activity.state === 'running' || activity.state === 'adjusting';
}

/** Whatever an answer holds, a failure to render it shows its text, never a blank panel. */
class MarkdownBoundary extends Component<{ text: string; children: ReactNode }, { failed: boolean; text: string }> {
  state = { failed: false, text: this.props.text };

  static getDerivedStateFromProps(props: { text: string }, state: { failed: boolean; text: string }) {
    // A new text gets a new try.
    return props.text === state.text ? null : { failed: false, text: props.text };
  }

  static getDerivedStateFromError() {
    return { failed: true };
  }

  render() {
    if (this.state.failed) return <p className={styles.plainAnswer}>{this.props.text}</p>;
    return this.props.children;
  }
}

/** A settled part of an answer: drawn once, then left alone. */
const MarkdownBlock = memo(function MarkdownBlock({ text, mathAllowance }: { text: string; mathAllowance: number }) {
  return renderChatMarkdown(text, mathAllowance);
});

function requestFrame(callback: () => void): () => void {
  if (typeof requestAnimationFrame === 'function') {
    const id = requestAnimationFrame(callback);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(callback, 16);
  return () => clearTimeout(id);
}

/**
 * The text to draw: a new text shows at once unless this display frame has
 * already drawn one; then it waits for the next frame, so many deltas in one
 * frame cost one render.
 */
function useFrameText(text: string, throttled = true): string {
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const shown = useRef(text);
  const latest = useRef(text);
  const frameUsed = useRef(false);
  const cancelFrame = useRef<(() => void) | null>(null);
  latest.current = text;
  if (!throttled) shown.current = text;
  else if (text !== shown.current && !frameUsed.current) {
    shown.current = text;
    frameUsed.current = true;
  }
  useLayoutEffect(() => {
    if (!frameUsed.current || cancelFrame.current) return;
    cancelFrame.current = requestFrame(() => {
      cancelFrame.current = null;
      frameUsed.current = false;
      if (latest.current !== shown.current) redraw();
    });
  });
  useEffect(
    () => () => {
      cancelFrame.current?.();
      cancelFrame.current = null;
    },
    [],
  );
  return shown.current;
}

/**
 * An answer, streaming or finished, drawn through the same memoised blocks, so
 * the end of a stream redraws nothing that had settled; only the growing tail
 * is redrawn while it streams. What one answer may cost is bounded: past a
 * total size it is plain text, and past its formula allowance the remaining
 * formulas are shown as their source. An answer with footnotes or reference
 * definitions is drawn in one piece once it is finished, since those resolve
 * across the whole text.
 */
export function AnswerMarkdown({ text, streaming }: { text: string; streaming: boolean }) {
  const shown = useFrameText(text, streaming);
  const drawn = useMemo(() => {
    if (!answerWithinMarkdownLimits(shown)) return { plain: true as const };
    if (!streaming && !drawnInBlocks(shown)) return { plain: false as const, whole: true as const };
    const { settled, tail } = splitSettledBlocks(prepareDisplayMath(shown));
    // One keyed list, so the tail keeps its element when it settles.
    const texts = tail === '' ? settled : [...settled, tail];
    let used = 0;
    const blocks = texts.map((block) => {
      const entry = { text: block, mathAllowance: Math.max(0, MAX_FORMULAS_PER_ANSWER - used) };
      used += formulaEstimate(block);
      return entry;
    });
    return { plain: false as const, whole: false as const, blocks };
  }, [shown, streaming]);
  let body: ReactNode;
  if (drawn.plain) body = <PlainAnswer text={shown} />;
  else if (drawn.whole) body = renderChatMarkdown(shown);
  else body = drawn.blocks.map((block, index) => <MarkdownBlock key={index} text={block.text} mathAllowance={block.mathAllowance} />);
  return (
    <div className={styles.markdown} data-streaming={streaming ? 'true' : undefined}>
      {body}
      {streaming && <span className={styles.streamCursor} data-agent-stream-cursor="true" aria-hidden="true" />}
    </div>
  );
}

/** A streaming answer: settled blocks memoised, only the growing tail redrawn. */
export function StreamingMarkdown({ text }: { text: string }) {
  return <AnswerMarkdown text={text} streaming />;
}

/** A finished answer. */
export function CompletedMarkdown({ text }: { text: string }) {
  return <AnswerMarkdown text={text} streaming={false} />;
}

const END_TEXTS: Partial<Record<PanelConversationMessage['state'], string>> = {
  cancelled: '已停止生成',
  error: '生成失败',
};

function ActivityList({ activities }: { activities: readonly PanelMessageActivity[] }) {
  return (
    <ul className={styles.activities} aria-label="执行进度">
      {activities.map((activity) => (
        <li
          key={activity.id}
          className={styles.activity}
          data-kind={activity.kind}
          data-state={activity.state}
          role={isLive(activity) ? 'status' : undefined}
        >
          <span className={styles.activityMark} data-mark={activity.state} aria-hidden="true">
            {activity.state === 'complete' ? '✓' : activity.state === 'failed' ? '✕' : null}
          </span>
          <span>{activity.label}</span>
        </li>
      ))}
    </ul>
  );
}

function AssistantBody({ message }: { message: PanelConversationMessage }) {
  const activities = message.activities ?? [];
  const live = activities.some(isLive);
  const streaming = message.state === 'streaming';
  let body;
  if (streaming && message.text === '' && !live) {
    body = (
      <div className={styles.thinking} role="status">
        <span className={styles.thinkingDots} aria-hidden="true">
          <i />
          <i />
          <i />
          <i />
          <i />
        </span>
        <span>正在思考</span>
      </div>
    );
  } else if (message.text !== '') {
    body = (
      <MarkdownBoundary text={message.text}>
        <AnswerMarkdown text={message.text} streaming={streaming} />
      </MarkdownBoundary>
    );
  } else if (live) {
    body = null;
  } else {
    body = <div className={styles.endText}>{END_TEXTS[message.state] ?? '未生成内容'}</div>;
  }
  return (
    <>
      {activities.length > 0 && <ActivityList activities={activities} />}
      {body}
      {message.citations.length > 0 && (
        <ol className={styles.citations}>
          {message.citations.map((hit, index) => (
            <li key={`${hit.citationId ?? ''}:${index}`} className={styles.citation} title={hit.text}>
              <span className={styles.citationMark}>[K{index + 1}]</span>
              <span>{formatKnowledgeSource(hit)}</span>
            </li>
          ))}
        </ol>
      )}
    </>
  );
}

/** Redrawn only when its message object changes; the controller replaces only the one that did. */
export const ChatMessage = memo(function ChatMessage({ message }: { message: PanelConversationMessage }) {
  if (message.role === 'user') {
    const scope = message.turnContext;
    return (
      <article className={styles.message} data-role="user" data-state={message.state}>
        {scope && (
          <div className={styles.scopeLine} title={`发送时上下文：${scope.scopeSource}`}>
            {scope.scopeLabel}
          </div>
        )}
        <div className={styles.userText}>{message.text}</div>
      </article>
    );
  }
  return (
    <article className={styles.message} data-role="assistant" data-state={message.state}>
      <AssistantBody message={message} />
    </article>
  );
});
