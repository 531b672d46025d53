import { Component, memo, useEffect, useLayoutEffect, useMemo, useReducer, useRef } from 'react';
import { formatKnowledgeSource } from './prompts';
import styles from './AssistantPanel.module.css';
import {
  MATH_CHARACTERS_PER_ANSWER,
  MATH_CHARACTERS_PER_BLOCK,
  MAX_FORMULAS_PER_ANSWER,
  PlainAnswer,
  answerWithinMarkdownLimits,
  drawnInBlocks,
  formulaEstimate,
  mathCharacterEstimate,
  mathCutPoint,
  prepareDisplayMath,
  renderChatMarkdown,
  splitSettledBlocks,
} from './chatMarkdown';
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
const MarkdownBlock = memo(function MarkdownBlock({ text, formulas, characters, plain }: { text: string; formulas: number; characters: number; plain: boolean }) {
  if (plain) return <PlainAnswer text={text} />;
  const cut = mathCutPoint(text, characters);
  if (cut === null) return renderChatMarkdown(text, { formulas, characters });
  return (
    <>
      {renderChatMarkdown(text.slice(0, cut), { formulas, characters })}
      <div data-vrel-math-source="rest">
        <PlainAnswer text={text.slice(cut)} />
      </div>
    </>
  );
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

// While an answer streams its last block is redrawn every frame; a longer
// one waits as plain text until it settles or the answer ends.
const STREAMING_TAIL_MARKDOWN_CHARACTERS = 6_000;
// What one frame may add at first: its blocks' math and a tenth of their
// text (plain text lays out some ten times faster than the same length of
// math). The page's own pace then sets it: a frame that took long halves
// it, a quick one doubles it, within these bounds.
const FRAME_COST = MATH_CHARACTERS_PER_BLOCK;
const FRAME_COST_RANGE = [MATH_CHARACTERS_PER_BLOCK / 8, MATH_CHARACTERS_PER_BLOCK * 8] as const;
const SLOW_FRAME_MS = 50;
const QUICK_FRAME_MS = 25;

interface DrawnBlock {
  text: string;
  formulas: number;
  characters: number;
  plain: boolean;
  cost: number;
}

/** Blocks in answer order, each with what is left of the answer's math allowance when it is reached. */
function answerBlocks(prepared: string, streaming: boolean): DrawnBlock[] {
  const { settled, tail } = splitSettledBlocks(prepared);
  // One keyed list, so the tail keeps its element when it settles.
  const texts = tail === '' ? settled : [...settled, tail];
  let formulas = 0;
  let characters = 0;
  return texts.map((text, index) => {
    const plain = streaming && index === texts.length - 1 && tail !== '' && text.length > STREAMING_TAIL_MARKDOWN_CHARACTERS;
    const allowance = Math.min(MATH_CHARACTERS_PER_BLOCK, Math.max(0, MATH_CHARACTERS_PER_ANSWER - characters));
    const math = plain ? 0 : Math.min(allowance, mathCharacterEstimate(text));
    const block = { text, formulas: Math.max(0, MAX_FORMULAS_PER_ANSWER - formulas), characters: allowance, plain, cost: math + Math.ceil(text.length / 10) };
    formulas += formulaEstimate(text);
    characters += math;
    return block;
  });
}

/**
 * How many of the blocks to draw: those drawn before, then as many more as
 * one frame's cost allows (at least one); the rest follow frame by frame.
 */
function useDrawnCount(costs: readonly number[]): number {
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const drawn = useRef(0);
  const frameCost = useRef(FRAME_COST);
  const cancelFrame = useRef<(() => void) | null>(null);
  const started = typeof performance === 'object' ? performance.now() : 0;
  let count = Math.min(drawn.current, costs.length);
  for (let spent = 0; count < costs.length && (spent === 0 || spent + costs[count] <= frameCost.current); count += 1) spent += Math.max(1, costs[count]);
  useLayoutEffect(() => {
    drawn.current = count;
    if (count >= costs.length || cancelFrame.current) return;
    cancelFrame.current = requestFrame(() => {
      cancelFrame.current = null;
      // from this draw to the next frame: React's part and the page's layout of it
      const took = typeof performance === 'object' ? performance.now() - started : 0;
      if (took > SLOW_FRAME_MS) frameCost.current = Math.max(FRAME_COST_RANGE[0], frameCost.current / 2);
      else if (took < QUICK_FRAME_MS) frameCost.current = Math.min(FRAME_COST_RANGE[1], frameCost.current * 2);
      redraw();
    });
  });
  useEffect(
    () => () => {
      cancelFrame.current?.();
      cancelFrame.current = null;
    },
    [],
  );
  return count;
}

/**
 * An answer, streaming or finished, drawn through the same memoised blocks, so
 * the end of a stream redraws nothing that had settled; only the growing tail
 * is redrawn while it streams, and only while it is short. What one answer may
 * cost is bounded: past a total size it is plain text; its math is bounded by
 * characters per block and across the answer, the rest shown as source; a long
 * answer is drawn over several frames. An answer with footnotes or reference
 * definitions is drawn in one piece once it is finished, since those resolve
 * across the whole text.
 */
export function AnswerMarkdown({ text, streaming }: { text: string; streaming: boolean }) {
  const shown = useFrameText(text, streaming);
  const drawn = useMemo(() => {
    if (!answerWithinMarkdownLimits(shown)) return { plain: true as const, blocks: [] };
    if (!streaming && !drawnInBlocks(shown)) return { plain: false as const, whole: true as const, blocks: [] };
    return { plain: false as const, whole: false as const, blocks: answerBlocks(prepareDisplayMath(shown), streaming) };
  }, [shown, streaming]);
  const costs = useMemo(() => drawn.blocks.map((block) => block.cost), [drawn]);
  const count = useDrawnCount(costs);
  let body: ReactNode;
  if (drawn.plain) body = <PlainAnswer text={shown} />;
  else if (drawn.whole) body = renderChatMarkdown(shown);
  else body = drawn.blocks.slice(0, count).map((block, index) => <MarkdownBlock key={index} text={block.text} formulas={block.formulas} characters={block.characters} plain={block.plain} />);
  return (
    <div className={styles.markdown} data-streaming={streaming ? 'true' : undefined} data-drawing={count < drawn.blocks.length ? 'true' : undefined}>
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
