import type { Element, ElementContent, Root, RootContent } from 'hast';
import Markdown, { type Components } from 'react-markdown';
import rehypeKatex from 'rehype-katex';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import type { PluggableList } from 'unified';
import type { VFile } from 'vfile';
import type { ReactElement } from 'react';
import 'katex/dist/katex.min.css';
import styles from './AssistantPanel.module.css';

const FENCE_OPEN = /^( *)(`{3,}|~{3,})/;
const SINGLE_LINE_DISPLAY_MATH = /^( *)\$\$(\S(?:.*\S)?)\$\$ *$/;

interface Fence {
  char: string;
  length: number;
}

function fenceOpening(line: string): Fence | null {
  const match = FENCE_OPEN.exec(line);
  if (!match) return null;
  const marks = match[2];
  // A backtick fence's info string may not hold a backtick.
  if (marks[0] === '`' && line.slice(match[0].length).includes('`')) return null;
  return { char: marks[0], length: marks.length };
}

function closesFence(line: string, fence: Fence): boolean {
  const trimmed = line.trim();
  return trimmed.length >= fence.length && [...trimmed].every((c) => c === fence.char) && /^ {0,3}\S/.test(line);
}

/**
 * Moves a formula written on one line between "$$" marks onto its own line, so
 * the Markdown parser reads it as display math; code fences are left alone.
 */
export function prepareDisplayMath(text: string): string {
  const lines = text.split(/\r?\n/);
  const out: string[] = [];
  let fence: Fence | null = null;
  for (const line of lines) {
    if (fence) {
      if (closesFence(line, fence)) fence = null;
      out.push(line);
      continue;
    }
    const opening = fenceOpening(line);
    if (opening) {
      fence = opening;
      out.push(line);
      continue;
    }
    const math = SINGLE_LINE_DISPLAY_MATH.exec(line);
    if (math) {
      out.push(`${math[1]}$$`, math[2], `${math[1]}$$`);
      continue;
    }
    out.push(line);
  }
  return out.join('\n');
}

/**
 * Cuts prepared text at blank lines that lie outside code fences and display
 * math. Every part but the last is settled: text arriving later cannot change
 * how it renders (apart from whole-answer features such as footnotes).
 */
export function splitSettledBlocks(prepared: string): { settled: string[]; tail: string } {
  const lines = prepared.split('\n');
  const settled: string[] = [];
  let current: string[] = [];
  let fence: Fence | null = null;
  let inMath = false;
  for (const line of lines) {
    if (fence) {
      if (closesFence(line, fence)) fence = null;
      current.push(line);
      continue;
    }
    if (inMath) {
      if (line.trim().endsWith('$$')) inMath = false;
      current.push(line);
      continue;
    }
    if (line.trim() === '') {
      if (current.length > 0) {
        settled.push(current.join('\n'));
        current = [];
      }
      continue;
    }
    const opening = fenceOpening(line);
    if (opening) fence = opening;
    else {
      const trimmed = line.trim();
      if (trimmed.startsWith('$$') && (trimmed === '$$' || !trimmed.slice(2).includes('$$'))) inMath = true;
    }
    current.push(line);
  }
  return { settled, tail: current.join('\n') };
}

// Formulas repeat across the frames of a streamed answer and across answers;
// KaTeX output is turned into HTML text and parsed back, so both steps are kept.
const FORMULA_CACHE_LIMIT = 2000;
const FORMULA_CACHE_MAX_LENGTH = 8000;
const formulaCache = new Map<string, ElementContent[]>();

export const KATEX_OPTIONS = Object.freeze({ strict: false, trust: false });
const katexTransform = rehypeKatex(KATEX_OPTIONS) as unknown as (tree: Root, file: VFile) => void;

function classesOf(element: Element): readonly unknown[] {
  const value = element.properties?.className;
  return Array.isArray(value) ? value : [];
}

function isMathElement(element: Element): boolean {
  const classes = classesOf(element);
  return classes.includes('language-math') || classes.includes('math-display') || classes.includes('math-inline');
}

/** The element rehype-katex would replace for this node, with its display mode, or null. */
function mathScope(node: Element): { display: boolean } | null {
  if (node.tagName === 'pre') {
    const code = node.children.find((child): child is Element => child.type === 'element' && child.tagName === 'code');
    if (code && classesOf(code).includes('language-math')) return { display: true };
    return null;
  }
  if (!isMathElement(node)) return null;
  return { display: classesOf(node).includes('math-display') };
}

function textOf(node: Element): string {
  let text = '';
  const stack: (Element | ElementContent)[] = [node];
  while (stack.length > 0) {
    const item = stack.pop()!;
    if (item.type === 'text') text += item.value;
    else if (item.type === 'element') for (let i = item.children.length - 1; i >= 0; i -= 1) stack.push(item.children[i]);
  }
  return text;
}

function rememberFormula(key: string, nodes: ElementContent[]): void {
  if (key.length > FORMULA_CACHE_MAX_LENGTH) return;
  if (formulaCache.size >= FORMULA_CACHE_LIMIT) {
    const oldest = formulaCache.keys().next().value;
    if (oldest !== undefined) formulaCache.delete(oldest);
  }
  formulaCache.set(key, nodes);
}

// KaTeX's time grows steeply with a formula's nesting (a few hundred nested
// fractions hold the page for seconds) and with its length; such a formula,
// and every formula of an answer past its allowance, is shown as its source.
// Nesting counts braces, "\left" and environments alike: either nests boxes.
export const MAX_FORMULA_CHARACTERS = 3_000;
export const MAX_FORMULA_BRACE_DEPTH = 50;
/** Formulas rendered with KaTeX in one answer; the rest are shown as their source. */
export const MAX_FORMULAS_PER_ANSWER = 400;
// What one answer's math costs (KaTeX, then the page's layout of what it
// made) follows the characters of its formulas, whatever their shape, within
// a few times. One block is drawn in one task, so it renders at most a
// frame's worth; an answer at most a few seconds' worth, drawn over frames.
export const MATH_CHARACTERS_PER_BLOCK = 600;
export const MATH_CHARACTERS_PER_ANSWER = 24 * MATH_CHARACTERS_PER_BLOCK;

const NESTING_COMMAND = /^(left|right|begin|end)(?![A-Za-z])/;

function nestingDepth(formula: string): number {
  let depth = 0;
  let deepest = 0;
  for (let i = 0; i < formula.length; i += 1) {
    const c = formula[i];
    if (c === '\\') {
      const command = NESTING_COMMAND.exec(formula.slice(i + 1, i + 7))?.[1];
      if (command === 'left' || command === 'begin') deepest = Math.max(deepest, (depth += 1));
      else if (command === 'right' || command === 'end') depth = Math.max(0, depth - 1);
      i += command ? command.length : 1;
    } else if (c === '{') deepest = Math.max(deepest, (depth += 1));
    else if (c === '}') depth = Math.max(0, depth - 1);
  }
  return deepest;
}

export function formulaWithinLimits(formula: string): boolean {
  return formula.length <= MAX_FORMULA_CHARACTERS && nestingDepth(formula) <= MAX_FORMULA_BRACE_DEPTH;
}

/**
 * At least the characters of math a block of Markdown can hold, found
 * without parsing it: nothing without a "$"; the span from its first "$" to
 * its last; the whole block where code marks or an escaped "$" make the
 * span uncertain (a math fence is code).
 */
export function mathCharacterEstimate(block: string): number {
  const first = block.indexOf('$');
  const fenced = block.includes('`') || block.includes('~');
  if (first < 0 && !fenced) return 0;
  if (fenced || block.includes('\\$')) return block.length;
  return block.lastIndexOf('$') - first + 1;
}

const MATH_CUT_MIN_REST = 4_000;

/**
 * Where a block's math passes `allowance` characters: the start of the first
 * formula past it, or null when it stays within (or code marks make the
 * formulas uncertain). Parsing the rest as Markdown would cost as much as
 * drawing it, so the rest is shown as its source.
 */
export function mathCutPoint(block: string, allowance: number): number | null {
  // A short rest costs little to parse, and a display formula's text is taken
  // as it is: their formulas are shown as code, one by one.
  if (block.length <= MATH_CUT_MIN_REST || block.trimStart().startsWith('$$') || block.includes('`') || block.includes('~') || block.includes('\\$')) return null;
  let used = 0;
  let open = -1;
  for (let i = block.indexOf('$'); i >= 0 && i < block.length; i = block.indexOf('$', i)) {
    let end = i;
    while (block[end] === '$') end += 1;
    if (open < 0) open = i;
    else {
      used += end - open;
      if (used > allowance) return block.length - open > MATH_CUT_MIN_REST ? open : null;
      open = -1;
    }
    i = end;
  }
  return open >= 0 && used + block.length - open > allowance && block.length - open > MATH_CUT_MIN_REST ? open : null;
}

/** A formula drawn as its source text, as code. */
function formulaAsSource(formula: string, display: boolean): ElementContent {
  const code: Element = { type: 'element', tagName: 'code', properties: { dataVrelMathSource: 'true' }, children: [{ type: 'text', value: formula }] };
  return display ? { type: 'element', tagName: 'pre', properties: {}, children: [code] } : code;
}

export interface MathAllowance {
  /** Formulas this text may still render with KaTeX. */
  formulas: number;
  /** Characters of formulas it may still render. */
  characters: number;
}

export const BLOCK_MATH_ALLOWANCE: Readonly<MathAllowance> = Object.freeze({ formulas: MAX_FORMULAS_PER_ANSWER, characters: MATH_CHARACTERS_PER_BLOCK });

/** rehype-katex, one formula at a time, through the formula cache; past the allowance every further formula is source. */
function rehypeCachedKatex(options: { allowance?: MathAllowance } = {}) {
  return (tree: Root, file: VFile) => {
    let formulas = options.allowance?.formulas ?? BLOCK_MATH_ALLOWANCE.formulas;
    let characters = options.allowance?.characters ?? BLOCK_MATH_ALLOWANCE.characters;
    const stack: (Root | Element)[] = [tree];
    while (stack.length > 0) {
      const parent = stack.pop()!;
      const children = parent.children as RootContent[];
      for (let i = 0; i < children.length; i += 1) {
        const child = children[i];
        if (child.type !== 'element') continue;
        const scope = mathScope(child);
        if (!scope) {
          stack.push(child);
          continue;
        }
        const formula = textOf(child);
        if (formulas <= 0 || formula.length > characters) {
          formulas = 0;
          characters = 0;
        }
        if (formulas <= 0 || !formulaWithinLimits(formula)) {
          children[i] = formulaAsSource(formula, scope.display) as RootContent;
          continue;
        }
        formulas -= 1;
        characters -= formula.length;
        const key = `${scope.display ? 'D' : 'I'}\u0000${formula}`;
        let rendered = formulaCache.get(key);
        if (rendered) {
          formulaCache.delete(key);
          formulaCache.set(key, rendered);
        } else {
          const single: Root = { type: 'root', children: [child] };
          katexTransform(single, file);
          rendered = single.children as ElementContent[];
          convertStyles(rendered);
          rememberFormula(key, rendered);
        }
        children.splice(i, 1, ...(rendered as RootContent[]));
        i += rendered.length - 1;
      }
    }
  };
}

function dashedToCamel(name: string): string {
  return name.replace(/-([a-z])/g, (_, letter: string) => letter.toUpperCase());
}

/** KaTeX's positioning lives in inline styles; they must reach the page whole. */
export function styleTextToMap(text: string): Record<string, string> {
  const map: Record<string, string> = {};
  for (const part of text.split(';')) {
    const colon = part.indexOf(':');
    if (colon <= 0) continue;
    const name = part.slice(0, colon).trim();
    const value = part.slice(colon + 1).trim();
    if (name === '' || value === '') continue;
    map[dashedToCamel(name)] = value;
  }
  return map;
}

function convertStyles(nodes: readonly ElementContent[]): void {
  const stack: ElementContent[] = [...nodes];
  while (stack.length > 0) {
    const node = stack.pop()!;
    if (node.type !== 'element') continue;
    const style = node.properties?.style;
    if (typeof style === 'string') (node.properties as Record<string, unknown>).style = styleTextToMap(style);
    for (const child of node.children) stack.push(child);
  }
}

function hasClass(element: Element, name: string): boolean {
  return classesOf(element).includes(name);
}

function isWrapped(element: Element): boolean {
  const properties = element.properties ?? {};
  return properties.dataVrelMath !== undefined && properties.dataVrelMath !== null;
}

/** Gives every formula a wrapper the panel's layout can scroll or keep on one line. */
function rehypeWrapMath() {
  return (tree: Root) => {
    const stack: (Root | Element)[] = [tree];
    while (stack.length > 0) {
      const parent = stack.pop()!;
      const children = parent.children as RootContent[];
      for (let i = 0; i < children.length; i += 1) {
        const child = children[i];
        if (child.type !== 'element' || isWrapped(child)) continue;
        if (hasClass(child, 'katex-display')) {
          convertStyles([child]);
          children[i] = {
            type: 'element',
            tagName: 'div',
            properties: { dataVrelMath: 'display' },
            children: [{ type: 'element', tagName: 'div', properties: { dataVrelMathCanvas: 'true' }, children: [child] }],
          };
        } else if (hasClass(child, 'katex')) {
          convertStyles([child]);
          children[i] = { type: 'element', tagName: 'span', properties: { dataVrelMath: 'inline' }, children: [child] };
        } else {
          stack.push(child);
        }
      }
    }
  };
}

export const REMARK_PLUGINS: PluggableList = [remarkGfm, remarkMath];
export const REHYPE_PLUGINS: PluggableList = [rehypeCachedKatex, rehypeWrapMath];
const rehypePluginsWithin = (allowance: MathAllowance): PluggableList =>
  allowance.formulas === BLOCK_MATH_ALLOWANCE.formulas && allowance.characters === BLOCK_MATH_ALLOWANCE.characters
    ? REHYPE_PLUGINS
    : [[rehypeCachedKatex, { allowance }], rehypeWrapMath];
// The footnote section's heading and back links default to English words.
export const REMARK_REHYPE_OPTIONS = Object.freeze({
  footnoteLabel: '脚注',
  footnoteBackLabel: (referenceIndex: number, rereferenceIndex: number) => `返回正文引用 ${referenceIndex + 1}${rereferenceIndex > 1 ? `-${rereferenceIndex}` : ''}`,
});

const MARKDOWN_COMPONENTS: Components = {
  // Answers come from outside: nothing in them navigates or loads.
  a: ({ href, children }) => (
    <span className={styles.inertLink} title={href ?? ''} data-chat-link="true">
      {children}
    </span>
  ),
  img: ({ alt }) => <span className={styles.imagePlaceholder}>{alt ? `图片：${alt}` : '图片'}</span>,
  table: ({ children }) => (
    <div className={styles.tableScroll} data-chat-table="true">
      <table>{children}</table>
    </div>
  ),
};

// The Markdown parser's cost grows much faster than the text with deep
// container nesting ("> > > …", ever deeper lists) and with long runs of
// unmatched inline marks; a model's answer that goes past these limits is
// shown as plain text instead of holding the page for seconds.
const MAX_LINE_PREFIX = 64;
const MAX_INLINE_MARKS_PER_BLOCK = 2000;
const LINE_PREFIX = /^[ \t>*+\-\d.)]*/;
const INLINE_MARKS = /[[\]*_~`]/g;

/** Whether the text is within the nesting the renderer handles quickly. */
export function withinMarkdownLimits(text: string): boolean {
  let marks = 0;
  for (const line of text.split('\n')) {
    if (line.trim() === '') {
      marks = 0;
      continue;
    }
    if ((LINE_PREFIX.exec(line)?.[0].length ?? 0) > MAX_LINE_PREFIX) return false;
    marks += line.match(INLINE_MARKS)?.length ?? 0;
    if (marks > MAX_INLINE_MARKS_PER_BLOCK) return false;
  }
  return true;
}

// Past these an answer is shown as plain text: parsing and drawing it as
// Markdown would hold the page for seconds whatever its shape.
export const MAX_MARKDOWN_ANSWER_CHARACTERS = 100_000;
export const MAX_INLINE_MARKS_PER_ANSWER = 12_000;

/** Whether a whole answer is drawn as Markdown at all. */
export function answerWithinMarkdownLimits(text: string): boolean {
  if (text.length > MAX_MARKDOWN_ANSWER_CHARACTERS) return false;
  let marks = 0;
  INLINE_MARKS.lastIndex = 0;
  while (INLINE_MARKS.exec(text) !== null) if ((marks += 1) > MAX_INLINE_MARKS_PER_ANSWER) return false;
  return true;
}

/** A rough count of the formulas a text holds: every pair of "$" marks. */
export function formulaEstimate(text: string): number {
  let marks = 0;
  for (let i = 0; i < text.length; i += 1) if (text.charCodeAt(i) === 36) marks += 1;
  return Math.floor(marks / 2);
}

// Footnotes and reference-style links are resolved across the whole answer, so
// an answer that defines any is drawn in one piece.
const WHOLE_ANSWER_DEFINITION = /^ {0,3}\[[^\]\n]+\]:/m;

/** Whether the answer can be drawn block by block (as while streaming). */
export function drawnInBlocks(text: string): boolean {
  return !WHOLE_ANSWER_DEFINITION.test(text);
}

const PLAIN_CHUNK_CHARACTERS = 4_000;

/** A text cut into pieces of at most about 4,000 units, at a line break where there is one, never inside a surrogate pair. */
export function plainChunks(text: string): string[] {
  const chunks: string[] = [];
  let at = 0;
  while (text.length - at > PLAIN_CHUNK_CHARACTERS) {
    let end = text.lastIndexOf('\n', at + PLAIN_CHUNK_CHARACTERS);
    if (end <= at) {
      end = at + PLAIN_CHUNK_CHARACTERS;
      const unit = text.charCodeAt(end - 1);
      if (unit >= 0xd800 && unit <= 0xdbff) end -= 1;
    } else end += 1;
    chunks.push(text.slice(at, end));
    at = end;
  }
  chunks.push(text.slice(at));
  return chunks;
}

/** An answer shown as plain text; a long one in pieces the page lays out only when they are in view. */
export function PlainAnswer({ text }: { text: string }): ReactElement {
  if (text.length <= PLAIN_CHUNK_CHARACTERS) return <p className={styles.plainAnswer}>{text}</p>;
  return (
    <div className={styles.plainAnswer} data-plain-answer="chunked">
      {plainChunks(text).map((chunk, index) => (
        <span key={index} className={styles.plainChunk}>
          {chunk}
        </span>
      ))}
    </div>
  );
}

/** An answer's Markdown text (or one settled block of it), rendered; at most `mathAllowance` of its math goes through KaTeX. */
export function renderChatMarkdown(text: string, mathAllowance: MathAllowance = BLOCK_MATH_ALLOWANCE): ReactElement {
  const prepared = prepareDisplayMath(text);
  if (!withinMarkdownLimits(prepared)) return <PlainAnswer text={text} />;
  const allowance = { formulas: Math.max(0, mathAllowance.formulas), characters: Math.max(0, mathAllowance.characters) };
  return (
    <Markdown remarkPlugins={REMARK_PLUGINS} remarkRehypeOptions={REMARK_REHYPE_OPTIONS} rehypePlugins={rehypePluginsWithin(allowance)} components={MARKDOWN_COMPONENTS} skipHtml>
      {prepared}
    </Markdown>
  );
}

/** Forgets every cached formula (tests and benchmarks measure cold renders). */
export function clearFormulaCache(): void {
  formulaCache.clear();
}
