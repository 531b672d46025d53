import { Component, memo, useEffect, useLayoutEffect, useMemo, useReducer, useRef } from 'react';
import { formatKnowledgeSource } from './prompts';
import styles from './AssistantPanel.module.css';
import {
  MATH_CHARACTERS_PER_ANSWER,
  MATH_CHARACTERS_PER_FRAME,
  MAX_FORMULAS_PER_ANSWER,
  PlainAnswer,
  answerWithinMarkdownLimits,
  footnotePlan,
  formulaEstimate,
  hasDefinitions,
  mathBudgetForNext,
  mathCharactersDrawn,
  mathCutPoint,
  prepareDisplayMath,
  renderChatMarkdown,
  splitSettledBlocks,
  type FootnoteRole,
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

/**
 * A settled part of an answer: drawn once, then left alone. Its formulas are
 * drawn as the answer's pace allows, frame by frame: until the last frame of
 * it, a formula past what has been drawn waits (as its source, marked so)
 * rather than being shown as source for good; past the block's allowance a
 * formula is source.
 */
const MarkdownBlock = memo(function MarkdownBlock({ text, math, formulas, characters, plain, footnotes, pace }: { text: string; math: number; formulas: number; characters: number; plain: boolean; footnotes?: FootnoteRole; pace: DrawingPace }) {
  const [budget, grow] = useReducer((drawn: number, more: number) => drawn + more, pace.cost);
  const partial = !plain && budget < Math.min(characters, math);
  useLayoutEffect(() => {
    if (!partial) return undefined;
    let cancel = () => {};
    const next = () => {
      const more = pace.available();
      if (more === 0) {
        cancel = requestFrame(next);
        return;
      }
      pace.spend();
      // at least the next formula, however little the frame may draw
      grow(Math.max(more, (mathBudgetForNext(text, budget) ?? 0) - budget));
    };
    cancel = requestFrame(next);
    return () => cancel();
  }, [partial, budget, pace, text]);
  if (plain) return <PlainAnswer text={text} />;
  const allowance = { formulas, characters: partial ? budget : characters, partial };
  const cut = mathCutPoint(text, characters);
  const drawing = partial ? <span hidden data-drawing="true" /> : null;
  if (cut === null)
    return (
      <>
        {renderChatMarkdown(text, allowance, footnotes)}
        {drawing}
      </>
    );
  return (
    <>
      {renderChatMarkdown(text.slice(0, cut), allowance, footnotes)}
      <div data-vrel-math-source="rest">
        <PlainAnswer text={text.slice(cut)} />
      </div>
      {drawing}
    </>
  );
});

/** A display frame's callback, with the frame's time (every callback of one frame gets the same). */
function requestFrame(callback: (time: number) => void): () => void {
  if (typeof requestAnimationFrame === 'function') {
    const id = requestAnimationFrame(callback);
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(() => callback(Math.floor(performance.now() / 16) * 16), 16);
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
// What one frame may draw at first: its blocks' math and a tenth of their
// text (plain text lays out some ten times faster than the same length of
// math). The page's own pace then sets it: a frame that took long halves
// it, a quick one doubles it, within these bounds. (A deep formula costs
// WebKitGTK some ten times what it costs Chromium, so the start is low.)
const FRAME_COST = MATH_CHARACTERS_PER_FRAME / 2;
const FRAME_COST_RANGE = [MATH_CHARACTERS_PER_FRAME / 8, MATH_CHARACTERS_PER_FRAME * 2] as const;
const SLOW_FRAME_MS = 50;
const QUICK_FRAME_MS = 25;
const FRAME_MS = 1000 / 60;

/**
 * How much of an answer one display frame may draw, shared by its list of
 * blocks and its blocks' formulas: once something is drawn, nothing more is
 * until the next frame. Two frames after a draw, when the page has rendered,
 * laid out and painted it, the time since says what it cost: long halves the
 * cost, short doubles it.
 */
class DrawingPace {
  cost = FRAME_COST;
  private spent = false;

  /** What may still be drawn before the next frame. */
  available(): number {
    return this.spent ? 0 : this.cost;
  }

  /** Something was drawn: nothing more until the next frame. */
  spend(): void {
    if (this.spent) return;
    this.spent = true;
    const at = now();
    requestFrame(() => {
      this.spent = false;
      requestFrame(() => this.adapt(now() - at - 2 * FRAME_MS));
    });
  }

  private adapt(took: number): void {
    if (took > SLOW_FRAME_MS) this.cost = Math.max(FRAME_COST_RANGE[0], this.cost / 2);
    else if (took < QUICK_FRAME_MS) this.cost = Math.min(FRAME_COST_RANGE[1], this.cost * 2);
  }
}

const now = () => (typeof performance === 'object' ? performance.now() : Date.now());

interface DrawnBlock {
  text: string;
  /** Characters of math it may hold (its text without the definitions it was given). */
  math: number;
  formulas: number;
  characters: number;
  plain: boolean;
  /** What drawing it costs beside its math: a tenth of its text. */
  textCost: number;
  footnotes?: FootnoteRole;
}

/**
 * Blocks in answer order, each with what is left of the answer's math
 * allowance when it is reached. A finished answer with footnotes or
 * reference-style links is drawn block by block too: each block with the
 * definitions it refers to, then the footnote section.
 */
function answerBlocks(prepared: string, streaming: boolean): DrawnBlock[] {
  const { settled, tail } = splitSettledBlocks(prepared);
  // One keyed list, so the tail keeps its element when it settles.
  const texts = tail === '' ? settled : [...settled, tail];
  let parts: { text: string; source: string; footnotes?: FootnoteRole }[] = texts.map((text) => ({ text, source: text }));
  if (!streaming && hasDefinitions(prepared)) {
    const plan = footnotePlan(texts);
    parts = plan.blocks.map((block) => ({ text: block.text, source: block.source, footnotes: block.footnotes }));
    if (plan.section !== null) parts.push({ text: plan.section, source: plan.section, footnotes: 'section' });
  }
  let formulas = 0;
  let characters = 0;
  return parts.map((part, index) => {
    const plain = streaming && index === parts.length - 1 && tail !== '' && part.text.length > STREAMING_TAIL_MARKDOWN_CHARACTERS;
    const allowance = Math.max(0, MATH_CHARACTERS_PER_ANSWER - characters);
    const math = plain ? 0 : mathCharactersDrawn(part.source, allowance);
    const block = { text: part.text, math, formulas: Math.max(0, MAX_FORMULAS_PER_ANSWER - formulas), characters: allowance, plain, textCost: Math.ceil(part.source.length / 10), footnotes: part.footnotes };
    formulas += formulaEstimate(part.source);
    characters += math;
    return block;
  });
}

/**
 * How many of the blocks to draw: those drawn before, then, once a frame,
 * as many more as the frame's cost allows (at least one); the rest follow
 * frame by frame. A block's cost is its math up to a frame's worth (the rest
 * of it is drawn in later frames) and a tenth of its text.
 */
function useDrawnCount(blocks: readonly DrawnBlock[], pace: DrawingPace): number {
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  const drawn = useRef(0);
  const cancelFrame = useRef<(() => void) | null>(null);
  let count = Math.min(drawn.current, blocks.length);
  const grant = pace.available();
  const cost = (block: DrawnBlock) => Math.max(1, Math.min(block.math, pace.cost) + block.textCost);
  if (grant > 0) for (let spent = 0; count < blocks.length && (spent === 0 || spent + cost(blocks[count]) <= grant); count += 1) spent += cost(blocks[count]);
  useLayoutEffect(() => {
    if (count > drawn.current) pace.spend();
    drawn.current = count;
    if (count >= blocks.length || cancelFrame.current) return;
    cancelFrame.current = requestFrame(() => {
      cancelFrame.current = null;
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
 * cost is bounded: past a total size it is plain text; its math is bounded
 * across the answer, a formula past that shown as source; a long answer, and
 * a block of many formulas, is drawn over several frames. An answer with
 * footnotes or reference definitions is drawn block by block once it is
 * finished, each block given the definitions it refers to.
 */
export function AnswerMarkdown({ text, streaming }: { text: string; streaming: boolean }) {
  const shown = useFrameText(text, streaming);
  const drawn = useMemo(() => {
    if (!answerWithinMarkdownLimits(shown)) return { plain: true as const, blocks: [] };
    return { plain: false as const, blocks: answerBlocks(prepareDisplayMath(shown), streaming) };
  }, [shown, streaming]);
  const pace = useMemo(() => new DrawingPace(), []);
  const count = useDrawnCount(drawn.blocks, pace);
  let body: ReactNode;
  if (drawn.plain) body = <PlainAnswer text={shown} />;
  else
    body = drawn.blocks
      .slice(0, count)
      .map((block, index) => <MarkdownBlock key={index} text={block.text} math={block.math} formulas={block.formulas} characters={block.characters} plain={block.plain} footnotes={block.footnotes} pace={pace} />);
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
