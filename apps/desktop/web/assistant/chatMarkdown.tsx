import type { Element, ElementContent, Root, RootContent } from 'hast';
import Markdown, { type Components } from 'react-markdown';
import katex from 'katex';
import remarkGfm from 'remark-gfm';
import remarkMath from 'remark-math';
import type { PluggableList } from 'unified';
import { memo, type ReactElement } from 'react';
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
// KaTeX's HTML for each is kept. The page is given that HTML as it is, once
// per formula: a block drawn again (as while its formulas are drawn frame by
// frame) leaves its drawn formulas alone.
const FORMULA_CACHE_LIMIT = 2000;
const FORMULA_CACHE_MAX_LENGTH = 8000;
const formulaCache = new Map<string, string>();

// A macro expands into as much as its definition holds, as often as it is
// used, so a formula's length says nothing of what it costs once it defines
// one: 268 characters of "\\def" held the page for seconds. Such formulas are
// shown as source (below); a small expansion limit stops whatever expands
// that the check does not see. An ordinary formula needs a few expansions per
// hundred characters.
export const KATEX_OPTIONS = Object.freeze({ strict: false, trust: false, maxExpand: 100 });

function escapeHtml(text: string): string {
  return text.replace(/[&<>"']/g, (mark) => `&#${mark.charCodeAt(0)};`);
}

/** KaTeX's HTML for a formula; one KaTeX cannot read is shown as KaTeX shows an error, in red, its source as text. */
function formulaHtml(formula: string, display: boolean): string {
  try {
    return katex.renderToString(formula, { ...KATEX_OPTIONS, displayMode: display, throwOnError: true });
  } catch (error) {
    try {
      return katex.renderToString(formula, { ...KATEX_OPTIONS, displayMode: display, strict: 'ignore', throwOnError: false });
    } catch {
      return `<span class="katex-error" style="color:#cc0000" title="${escapeHtml(String(error))}">${escapeHtml(formula)}</span>`;
    }
  }
}

function classesOf(element: Element): readonly unknown[] {
  const value = element.properties?.className;
  return Array.isArray(value) ? value : [];
}

function isMathElement(element: Element): boolean {
  const classes = classesOf(element);
  return classes.includes('language-math') || classes.includes('math-display') || classes.includes('math-inline');
}

/** The element a formula stands for (its code, or the "pre" around display math), with its display mode, or null. */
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

function cachedFormulaHtml(formula: string, display: boolean): string {
  const key = `${display ? 'D' : 'I'}\u0000${formula}`;
  const cached = formulaCache.get(key);
  if (cached !== undefined) {
    formulaCache.delete(key);
    formulaCache.set(key, cached);
    return cached;
  }
  const html = formulaHtml(formula, display);
  if (key.length <= FORMULA_CACHE_MAX_LENGTH) {
    if (formulaCache.size >= FORMULA_CACHE_LIMIT) {
      const oldest = formulaCache.keys().next().value;
      if (oldest !== undefined) formulaCache.delete(oldest);
    }
    formulaCache.set(key, html);
  }
  return html;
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
// a few times. A frame draws about a frame's worth, a block of many formulas
// over several frames; an answer renders at most a few seconds' worth, and
// past that only the formulas that do not fit are shown as source.
export const MATH_CHARACTERS_PER_FRAME = 600;
export const MATH_CHARACTERS_PER_ANSWER = 14_400;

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

const MACRO_DEFINITION = /\\(?:def|gdef|edef|xdef|let|futurelet|global|long|newcommand|renewcommand|providecommand|DeclareMathOperator|newenvironment|renewenvironment)(?![A-Za-z])/;

/** Whether a formula defines a macro (or an operator, or an environment). */
export function definesMacros(formula: string): boolean {
  return MACRO_DEFINITION.test(formula);
}

export function formulaWithinLimits(formula: string): boolean {
  return formula.length <= MAX_FORMULA_CHARACTERS && !definesMacros(formula) && nestingDepth(formula) <= MAX_FORMULA_BRACE_DEPTH;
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

/**
 * About the characters of math a block draws out of `allowance`: its
 * formulas in order, each counted (with its marks) when it fits in what is
 * left, as the renderer takes them; past the allowance a formula is source
 * and costs nothing, so a short one after it is still counted. Where code
 * marks or an escaped "$" make the spans uncertain, the whole estimate.
 */
export function mathCharactersDrawn(block: string, allowance: number): number {
  if (block.includes('`') || block.includes('~') || block.includes('\\$')) return Math.min(allowance, mathCharacterEstimate(block));
  let used = 0;
  let open = -1;
  for (let i = block.indexOf('$'); i >= 0 && i < block.length; i = block.indexOf('$', i)) {
    let end = i;
    while (block[end] === '$') end += 1;
    if (open < 0) open = i;
    else {
      if (used + end - open <= allowance) used += end - open;
      open = -1;
    }
    i = end;
  }
  return used;
}

/**
 * What a block's math allowance must grow to, from `budget`, for one more of
 * its formulas to be drawn: the characters (with their marks) of the formulas
 * drawn with `budget` up to the first one left out, and that one. Null when
 * every formula fits, or where code marks or an escaped "$" make the spans
 * uncertain.
 */
export function mathBudgetForNext(block: string, budget: number): number | null {
  if (block.includes('`') || block.includes('~') || block.includes('\\$')) return null;
  let used = 0;
  let open = -1;
  for (let i = block.indexOf('$'); i >= 0 && i < block.length; i = block.indexOf('$', i)) {
    let end = i;
    while (block[end] === '$') end += 1;
    if (open < 0) open = i;
    else {
      if (used + end - open > budget) return used + end - open;
      used += end - open;
      open = -1;
    }
    i = end;
  }
  return null;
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

/** A formula drawn as its source text, as code; or, while its block is still being drawn, waiting to be drawn. */
function formulaAsSource(formula: string, display: boolean, waiting = false): ElementContent {
  const properties = waiting ? { dataVrelMathWaiting: 'true' } : { dataVrelMathSource: 'true' };
  const code: Element = { type: 'element', tagName: 'code', properties, children: [{ type: 'text', value: formula }] };
  return display ? { type: 'element', tagName: 'pre', properties: {}, children: [code] } : code;
}

export interface MathAllowance {
  /** Formulas this text may still render with KaTeX. */
  formulas: number;
  /** Characters of formulas it may still render. */
  characters: number;
  /** The text is drawn over frames and this is not its last: a formula past the allowance waits rather than being source. */
  partial?: boolean;
}

export const DEFAULT_MATH_ALLOWANCE: Readonly<MathAllowance> = Object.freeze({ formulas: MAX_FORMULAS_PER_ANSWER, characters: MATH_CHARACTERS_PER_ANSWER });

/** KaTeX, one formula at a time, through the formula cache; a formula past what is left of the allowance is source, and later ones that fit are still math. */
function rehypeCachedKatex(options: { allowance?: MathAllowance } = {}) {
  return (tree: Root) => {
    let formulas = options.allowance?.formulas ?? DEFAULT_MATH_ALLOWANCE.formulas;
    let characters = options.allowance?.characters ?? DEFAULT_MATH_ALLOWANCE.characters;
    const partial = options.allowance?.partial === true;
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
        const fits = formulas > 0 && formula.length <= characters;
        if (!fits || !formulaWithinLimits(formula)) {
          children[i] = formulaAsSource(formula, scope.display, fits || !partial ? false : formulaWithinLimits(formula)) as RootContent;
          continue;
        }
        formulas -= 1;
        characters -= formula.length;
        children[i] = { type: 'element', tagName: FORMULA_TAG, properties: { html: cachedFormulaHtml(formula, scope.display), mode: scope.display ? 'display' : 'inline' }, children: [] };
      }
    }
    for (const child of tree.children) if (child.type === 'element' && child.tagName !== FORMULA_TAG && holdsFormula(child)) child.properties = { ...child.properties, dataVrelMathBlock: 'true' };
  };
}

function holdsFormula(element: Element): boolean {
  const stack: Element[] = [element];
  while (stack.length > 0) {
    const item = stack.pop()!;
    if (item.tagName === FORMULA_TAG) return true;
    for (const child of item.children) if (child.type === 'element') stack.push(child);
  }
  return false;
}

// A drawn formula stands in the tree as this element, holding KaTeX's HTML;
// the page gets it in a wrapper the panel's layout can scroll (a display
// formula) or keep on one line (an inline one).
const FORMULA_TAG = 'vrel-formula';

const Formula = memo(function Formula({ html, display }: { html: string; display: boolean }) {
  if (display)
    return (
      <div data-vrel-math="display">
        <div data-vrel-math-canvas="true" dangerouslySetInnerHTML={{ __html: html }} />
      </div>
    );
  return <span data-vrel-math="inline" dangerouslySetInnerHTML={{ __html: html }} />;
});

function FormulaElement({ node }: { node?: Element }) {
  const properties = node?.properties ?? {};
  return <Formula html={String(properties.html ?? '')} display={properties.mode === 'display'} />;
}

// ---- footnotes, drawn block by block ----------------------------------------
//
// Footnotes and reference-style links resolve across the whole answer. So an
// answer that has them is still drawn block by block: each block is parsed
// with the definitions it refers to, its footnote references numbered as in
// the whole answer and its own footnote section left out, and the footnote
// section comes once, after the last block, in the answer's order.

/** Where a block stands in an answer's footnotes. */
export interface FootnoteContext {
  /** The answer's footnote numbers, by lower-cased label. */
  numbers: ReadonlyMap<string, number>;
  /** References to each label in earlier blocks, by lower-cased label. */
  before: ReadonlyMap<string, number>;
}

/** How an answer with definitions is drawn: each block's text and footnote context, and the footnote section's text (null without footnotes). */
export interface FootnotePlan {
  /** Each body block: the text to draw (with the definitions it refers to) and the block as written. */
  blocks: { text: string; source: string; footnotes: FootnoteContext }[];
  section: string | null;
}

const FOOTNOTE_DEFINITION = /^ {0,3}\[\^([^\]\n]+)\]:/;
const LINK_DEFINITION = /^ {0,3}\[(?!\^)[^\]\n]+\]:/;
const FOOTNOTE_REFERENCE = /\[\^([^\]\n]+)\](?!:)/g;
const CONTINUATION = /^(?: {4}|\t)/;
const ANY_DEFINITION = /^ {0,3}\[[^\]\n]+\]:/;

/** Whether an answer holds definitions that resolve across it (footnotes, reference-style links). */
export function hasDefinitions(text: string): boolean {
  return new RegExp(ANY_DEFINITION.source, 'm').test(text);
}

/** Splits settled blocks into body blocks and definitions, and numbers the footnotes as the whole answer would. */
export function footnotePlan(blocks: readonly string[]): FootnotePlan {
  const footnotes = new Map<string, string[]>();
  const links: string[] = [];
  const bodies: string[] = [];
  let last: string[] | null = null;
  // a block of definitions may hold several, one after another, each from a line of its own
  const pieces = blocks.flatMap((block) => (ANY_DEFINITION.test(block) ? block.split(/\n(?= {0,3}\[[^\]\n]+\]:)/) : [block]));
  for (const block of pieces) {
    const footnote = FOOTNOTE_DEFINITION.exec(block);
    if (footnote) {
      const label = footnote[1].toLowerCase();
      last = footnotes.get(label) ?? [];
      last.push(block);
      footnotes.set(label, last);
    } else if (last && CONTINUATION.test(block)) last.push(block);
    else if (LINK_DEFINITION.test(block)) {
      links.push(block);
      last = null;
    } else {
      bodies.push(block);
      last = null;
    }
  }
  const numbers = new Map<string, number>();
  const seen = new Map<string, number>();
  const planned = bodies.map((text) => {
    const before = new Map(seen);
    const used = new Set<string>();
    for (const match of text.matchAll(FOOTNOTE_REFERENCE)) {
      const label = match[1].toLowerCase();
      if (!footnotes.has(label)) continue;
      if (!numbers.has(label)) numbers.set(label, numbers.size + 1);
      seen.set(label, (seen.get(label) ?? 0) + 1);
      used.add(label);
    }
    const definitions = [...used].flatMap((label) => footnotes.get(label)!);
    const full = [text, ...links, ...definitions].join('\n\n');
    return { text: full, source: text, footnotes: { numbers, before } };
  });
  const order = [...numbers.keys()];
  const section = order.length === 0 ? null : [order.map((label) => `[^${footnotes.get(label)![0].match(FOOTNOTE_DEFINITION)![1]}]`.repeat(seen.get(label)!)).join(' '), ...links, ...order.flatMap((label) => footnotes.get(label)!)].join('\n\n');
  return { blocks: planned, section };
}

function labelOf(href: unknown, prefix: string): string | null {
  if (typeof href !== 'string' || !href.startsWith(prefix)) return null;
  try {
    return decodeURIComponent(href.slice(prefix.length)).toLowerCase();
  } catch {
    return null;
  }
}

/** A block's footnote references numbered as in the whole answer; its own footnote section left out. */
function rehypeAnswerFootnotes(options: { footnotes: FootnoteContext }) {
  return (tree: Root) => {
    tree.children = tree.children.filter((child) => !(child.type === 'element' && child.tagName === 'section' && child.properties?.dataFootnotes !== undefined));
    const counts = new Map<string, number>();
    const stack: (Root | Element)[] = [tree];
    while (stack.length > 0) {
      const parent = stack.pop()!;
      for (const child of parent.children) {
        if (child.type !== 'element') continue;
        const properties = child.properties ?? {};
        const label = properties.dataFootnoteRef !== undefined ? labelOf(properties.href, '#user-content-fn-') : null;
        const number = label === null ? undefined : options.footnotes.numbers.get(label);
        if (label !== null && number !== undefined) {
          const count = (options.footnotes.before.get(label) ?? 0) + (counts.get(label) ?? 0) + 1;
          counts.set(label, (counts.get(label) ?? 0) + 1);
          const id = `user-content-fnref-${String(properties.href).slice('#user-content-fn-'.length)}`;
          properties.id = count > 1 ? `${id}-${count}` : id;
          child.children = [{ type: 'text', value: String(number) }];
          continue;
        }
        stack.push(child);
      }
    }
  };
}

/** Only the footnote section of the text. */
function rehypeFootnoteSectionOnly() {
  return (tree: Root) => {
    tree.children = tree.children.filter((child) => child.type === 'element' && child.tagName === 'section' && child.properties?.dataFootnotes !== undefined);
  };
}

export const REMARK_PLUGINS: PluggableList = [remarkGfm, remarkMath];
export const REHYPE_PLUGINS: PluggableList = [rehypeCachedKatex];

/** How a text is drawn: as an answer of its own, as one block of an answer with footnotes, or as that answer's footnote section. */
export type FootnoteRole = FootnoteContext | 'section' | undefined;

function rehypePluginsWithin(allowance: MathAllowance, footnotes: FootnoteRole): PluggableList {
  const plain = allowance.formulas === DEFAULT_MATH_ALLOWANCE.formulas && allowance.characters === DEFAULT_MATH_ALLOWANCE.characters && !allowance.partial;
  const math: PluggableList = plain ? REHYPE_PLUGINS : [[rehypeCachedKatex, { allowance }]];
  if (footnotes === undefined) return math;
  // before the math: a left-out section's formulas cost nothing
  return [footnotes === 'section' ? rehypeFootnoteSectionOnly : [rehypeAnswerFootnotes, { footnotes }], ...math];
}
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
  ...({ [FORMULA_TAG]: FormulaElement } as Components),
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

/**
 * An answer's Markdown text (or one settled block of it, or its footnote
 * section), rendered; at most `mathAllowance` of its math goes through KaTeX.
 */
export function renderChatMarkdown(text: string, mathAllowance: MathAllowance = DEFAULT_MATH_ALLOWANCE, footnotes?: FootnoteRole): ReactElement {
  const prepared = prepareDisplayMath(text);
  if (!withinMarkdownLimits(prepared)) return <PlainAnswer text={text} />;
  const allowance = { formulas: Math.max(0, mathAllowance.formulas), characters: Math.max(0, mathAllowance.characters), partial: mathAllowance.partial === true };
  return (
    <Markdown remarkPlugins={REMARK_PLUGINS} remarkRehypeOptions={REMARK_REHYPE_OPTIONS} rehypePlugins={rehypePluginsWithin(allowance, footnotes)} components={MARKDOWN_COMPONENTS} skipHtml>
      {prepared}
    </Markdown>
  );
}

/** Forgets every cached formula (tests and benchmarks measure cold renders). */
export function clearFormulaCache(): void {
  formulaCache.clear();
}
