// The in-memory index of one document revision: what the model sees of each
// block, an outline, BM25 search over a small CJK-aware tokenizer, and reads
// packed into token and character allowances. Never persisted, never uploaded.
import { estimateTokens, truncateToTokens } from './tokenBudget';
import { EVIDENCE_CHARACTER_LIMIT, wellFormedText } from './hostLimits';

export interface ExtractedBlockInput {
  nodeId: string;
  type: string;
  text: string;
  /** The list label drawn before the text ("第十一条", "（二）", "1."); never part of `text`. */
  label?: string | null;
  headingLevel?: number | null;
  tableContext?: { tableOrdinal: number; rowIndex: number; columnIndex: number; [field: string]: unknown } | null;
}

export interface DocumentExtraction {
  revision: string;
  blocks: readonly ExtractedBlockInput[];
}

export interface HeadingPathEntry {
  nodeId: string;
  text: string;
  level: number;
}

export interface IndexedBlock {
  index: number;
  nodeId: string;
  type: string;
  text: string;
  label: string | null;
  headingLevel: number | null;
  headingPath: HeadingPathEntry[];
  rendered: string;
  estimatedTokens: number;
}

export interface OutlineEntry {
  nodeId: string;
  text: string;
  level: number;
  blockIndex: number;
}

export interface DocumentEvidence {
  content: string;
  blockIds: string[];
  partial: boolean;
  estimatedTokens: number;
}

export interface SearchHit {
  nodeId: string;
  type: string;
  label?: string;
  headingPath: string[];
  excerpt: string;
  score: number;
}

export interface BlockActionTarget {
  kind: 'block';
  nodeType: string;
  nodeId: string;
}

export const ACTION_TARGET_BLOCK_TYPES: ReadonlySet<string> = new Set([
  'paragraph',
  'heading',
  'listItem',
  'table',
  'tableRow',
  'tableCell',
  'tableOfContents',
  'image',
  'sdt',
]);

const EXCERPT_LENGTH = 320;

function nonZeroLevel(level: unknown): number | null {
  return typeof level === 'number' && Number.isFinite(level) && level !== 0 ? level : null;
}

function labelOf(block: Pick<ExtractedBlockInput, 'label'>): string | null {
  return typeof block.label === 'string' && block.label !== '' ? block.label : null;
}

// The label goes in the header, quoted, and never into the text line: the
// model quotes and rewrites a block by its text, and a label taken for text
// would not be found there, or would be written into it and drawn twice.
const labelAttribute = (label: string | null) => (label === null ? '' : ` label=${JSON.stringify(label)}`);

/** A block as the page shows it, its label before its text: what search matches. */
const labelledText = (block: { text: string; label: string | null }) => (block.label === null ? block.text : `${block.label} ${block.text}`);

export function renderBlock(block: ExtractedBlockInput): string {
  let header = `[${block.type} id=${block.nodeId}`;
  const level = nonZeroLevel(block.headingLevel);
  if (level !== null) header += ` level=${level}`;
  const table = block.tableContext;
  if (table) header += ` table=${table.tableOrdinal} row=${table.rowIndex} column=${table.columnIndex}`;
  header += labelAttribute(labelOf(block));
  // A lone surrogate in a document's text would make the host refuse the whole request.
  return wellFormedText(`${header}]\n${block.text}`);
}

function isIdeograph(unit: number): boolean {
  return unit >= 0x3400 && unit <= 0x9fff;
}

function isWordUnit(unit: number): boolean {
  return (unit >= 0x61 && unit <= 0x7a) || (unit >= 0x30 && unit <= 0x39) || unit === 0x5f;
}

/** Search tokens of a text, repeats kept: ASCII words of two or more, CJK single characters or pairs. */
export function tokenizeForSearch(text: string): string[] {
  const lower = text.toLowerCase();
  const tokens: string[] = [];
  let i = 0;
  while (i < lower.length) {
    const unit = lower.charCodeAt(i);
    if (isWordUnit(unit)) {
      let end = i + 1;
      while (end < lower.length && isWordUnit(lower.charCodeAt(end))) end += 1;
      if (end - i >= 2) tokens.push(lower.slice(i, end));
      i = end;
    } else if (isIdeograph(unit)) {
      let end = i + 1;
      while (end < lower.length && isIdeograph(lower.charCodeAt(end))) end += 1;
      if (end - i === 1) tokens.push(lower[i]);
      else for (let k = i; k + 1 < end; k += 1) tokens.push(lower.slice(k, k + 2));
      i = end;
    } else i += 1;
  }
  return tokens;
}

/** A short window of a long text around the first occurrence of the query. */
export function makeExcerpt(text: string, query: string, length = EXCERPT_LENGTH): string {
  if (text.length <= length) return text;
  const at = text.toLowerCase().indexOf(query.toLowerCase());
  let start = at < 0 ? 0 : Math.min(text.length, Math.max(0, at - Math.floor(length / 3)));
  // never open the window between the halves of a surrogate pair
  if (start > 0 && start < text.length) {
    const unit = text.charCodeAt(start);
    const before = text.charCodeAt(start - 1);
    if (unit >= 0xdc00 && unit <= 0xdfff && before >= 0xd800 && before <= 0xdbff) start -= 1;
  }
  let end = start;
  for (let taken = 0; taken < length && end < text.length; taken += 1) {
    const unit = text.charCodeAt(end);
    const next = end + 1 < text.length ? text.charCodeAt(end + 1) : 0;
    end += unit >= 0xd800 && unit <= 0xdbff && next >= 0xdc00 && next <= 0xdfff ? 2 : 1;
  }
  return (start > 0 ? '…' : '') + text.slice(start, end) + (end < text.length ? '…' : '');
}

interface BlockTerms {
  counts: Map<string, number>;
  length: number;
  lowerText: string;
}

function roundScore(score: number): number {
  return Math.round(score * 10_000) / 10_000;
}

const byPriority = (a: { priority: number; index: number }, b: { priority: number; index: number }) => b.priority - a.priority || a.index - b.index;

export class DocumentContextIndex {
  readonly revision: string;
  readonly blocks: readonly IndexedBlock[];
  readonly byId: ReadonlyMap<string, IndexedBlock>;
  readonly outline: readonly OutlineEntry[];
  readonly documentFrequency: ReadonlyMap<string, number>;
  readonly averageTokenCount: number;
  readonly #terms: BlockTerms[];

  constructor(extraction: DocumentExtraction) {
    const blocks: IndexedBlock[] = [];
    const byId = new Map<string, IndexedBlock>();
    const outline: OutlineEntry[] = [];
    const documentFrequency = new Map<string, number>();
    const terms: BlockTerms[] = [];
    const stack: HeadingPathEntry[] = [];
    let distinctTotal = 0;
    const source = extraction.blocks;
    for (let index = 0; index < source.length; index += 1) {
      const input = source[index];
      const nodeId = String(input.nodeId);
      if (byId.has(nodeId)) throw new Error(`文档中存在重复的块标识：${nodeId}，无法建立安全上下文索引。`);
      const text = typeof input.text === 'string' ? input.text : '';
      const type = String(input.type);
      const label = labelOf(input);
      const headingLevel = type === 'heading' ? nonZeroLevel(input.headingLevel) : null;
      if (headingLevel !== null) {
        while (stack.length > 0 && stack[stack.length - 1].level >= headingLevel) stack.pop();
        stack.push({ nodeId, text, level: headingLevel });
        outline.push({ nodeId, text, level: headingLevel, blockIndex: index });
      }
      const rendered = renderBlock({ ...input, nodeId, type, text, label });
      const block: IndexedBlock = {
        index,
        nodeId,
        type,
        text,
        label,
        headingLevel,
        headingPath: stack.map((entry) => ({ ...entry })),
        rendered,
        estimatedTokens: estimateTokens(rendered),
      };
      blocks.push(block);
      byId.set(nodeId, block);

      const searched = labelledText(block);
      const tokens = tokenizeForSearch(searched);
      const counts = new Map<string, number>();
      for (const token of tokens) counts.set(token, (counts.get(token) ?? 0) + 1);
      distinctTotal += Math.max(1, counts.size);
      for (const token of counts.keys()) documentFrequency.set(token, (documentFrequency.get(token) ?? 0) + 1);
      terms.push({ counts, length: tokens.length, lowerText: searched.toLowerCase() });
    }
    this.revision = extraction.revision;
    this.blocks = blocks;
    this.byId = byId;
    this.outline = outline;
    this.documentFrequency = documentFrequency;
    this.averageTokenCount = blocks.length === 0 ? 1 : distinctTotal / blocks.length;
    this.#terms = terms;
  }

  scoreBlock(block: IndexedBlock, query: string, queryTokens: readonly string[]): number {
    if (queryTokens.length === 0) return block.headingLevel !== null ? 2 : 1 / (block.index + 1);
    const terms = this.#terms[block.index];
    const total = Math.max(1, this.blocks.length);
    const length = Math.max(1, terms.length);
    let score = 0;
    for (const token of new Set(queryTokens)) {
      const tf = terms.counts.get(token) ?? 0;
      if (tf <= 0) continue;
      const df = this.documentFrequency.get(token) ?? 0;
      const idf = Math.log(1 + (total - df + 0.5) / (df + 0.5));
      score += (idf * (tf * 2.2)) / (tf + 1.2 * (0.25 + (0.75 * length) / this.averageTokenCount));
    }
    const phrase = query.trim().toLowerCase();
    if (phrase.length >= 2 && terms.lowerText.includes(phrase)) score += 8;
    if (block.headingLevel !== null) score += 1.5;
    if (block.headingPath.some((entry) => this.#lowerTextOf(entry.nodeId).includes(phrase))) score += 2;
    return score;
  }

  #shownHeading(entry: HeadingPathEntry): string {
    const heading = this.byId.get(entry.nodeId);
    return heading ? labelledText(heading) : entry.text;
  }

  #lowerTextOf(nodeId: string): string {
    const block = this.byId.get(nodeId);
    return block ? this.#terms[block.index].lowerText : '';
  }

  /** Packs blocks in the given order; a block over either limit is skipped, but a first one is cut. */
  fitBlocks(blocks: readonly IndexedBlock[], budget: number, characterLimit = Infinity): DocumentEvidence {
    if (blocks.length === 0) return { content: '', blockIds: [], partial: false, estimatedTokens: 0 };
    const taken: IndexedBlock[] = [];
    let tokens = 0;
    let characters = 0;
    let skipped = false;
    for (const block of blocks) {
      const tokenCost = block.estimatedTokens + (taken.length > 0 ? 1 : 0);
      const characterCost = block.rendered.length + (taken.length > 0 ? 2 : 0);
      if (tokens + tokenCost <= budget && characters + characterCost <= characterLimit) {
        taken.push(block);
        tokens += tokenCost;
        characters += characterCost;
      } else if (block === blocks[0]) {
        return this.#cutBlock(block, budget, characterLimit);
      } else skipped = true;
    }
    return { content: taken.map((block) => block.rendered).join('\n\n'), blockIds: taken.map((block) => block.nodeId), partial: skipped, estimatedTokens: tokens };
  }

  #cutBlock(block: IndexedBlock, budget: number, characterLimit: number): DocumentEvidence {
    const cut = truncateToTokens(block.rendered, budget, undefined, characterLimit === Infinity ? undefined : characterLimit);
    return { content: cut.text, blockIds: [block.nodeId], partial: true, estimatedTokens: cut.estimatedTokens };
  }

  getInitialEvidence(question: string, budget: number, characterLimit = EVIDENCE_CHARACTER_LIMIT): DocumentEvidence {
    const count = this.blocks.length;
    if (count === 0 || !(budget > 0)) return { content: '', blockIds: [], partial: count > 0, estimatedTokens: 0 };
    const queryTokens = tokenizeForSearch(question);
    const ranked = this.blocks
      .map((block) => ({ index: block.index, priority: this.scoreBlock(block, question, queryTokens) }))
      .sort(byPriority);
    const priorities = new Map<number, number>();
    const raise = (index: number, priority: number) => {
      if (index < 0 || index >= count) return;
      const known = priorities.get(index);
      if (known === undefined || priority > known) priorities.set(index, priority);
    };
    const hits = Math.min(count, Math.max(8, Math.ceil(budget / 650)));
    for (const { index, priority: score } of ranked.slice(0, hits)) {
      raise(index, score + 4);
      raise(index - 1, score * 0.4);
      raise(index + 1, score * 0.4);
      for (const heading of this.blocks[index].headingPath) raise(this.byId.get(heading.nodeId)?.index ?? -1, score + 1.5);
    }
    if (this.outline.length > 0) for (const entry of this.outline.slice(0, 12)) raise(entry.blockIndex, 0.5);
    else for (let index = 0; index < Math.min(4, count); index += 1) raise(index, 0.5);

    const ordered = [...priorities].map(([index, priority]) => ({ index, priority })).sort(byPriority);
    const taken: IndexedBlock[] = [];
    let tokens = 0;
    let characters = 0;
    for (const { index } of ordered) {
      const block = this.blocks[index];
      const tokenCost = block.estimatedTokens + (taken.length > 0 ? 1 : 0);
      const characterCost = block.rendered.length + (taken.length > 0 ? 2 : 0);
      if (tokens + tokenCost <= budget && characters + characterCost <= characterLimit) {
        taken.push(block);
        tokens += tokenCost;
        characters += characterCost;
      }
    }
    if (taken.length === 0) return this.#cutBlock(this.blocks[ordered[0].index], budget, characterLimit);
    taken.sort((a, b) => a.index - b.index);
    return {
      content: taken.map((block) => block.rendered).join('\n\n'),
      blockIds: taken.map((block) => block.nodeId),
      partial: taken.length < ordered.length || taken.length < count,
      estimatedTokens: tokens,
    };
  }

  getOutline(maxDepth = 9, budget = 2_000, characterLimit?: number): DocumentEvidence {
    const depth = Math.min(9, Math.max(1, Math.floor(maxDepth)));
    const entries = this.outline.filter((entry) => entry.level <= depth);
    const lines = entries.map(
      (entry) => `${'  '.repeat(Math.max(0, entry.level - 1))}- [${entry.nodeId}${labelAttribute(this.byId.get(entry.nodeId)?.label ?? null)}] ${entry.text}`,
    );
    const cut = truncateToTokens(wellFormedText(lines.join('\n')), budget, undefined, characterLimit);
    return { content: cut.text, blockIds: entries.map((entry) => entry.nodeId), partial: cut.partial, estimatedTokens: cut.estimatedTokens };
  }

  search(query: string, limit = 8): SearchHit[] {
    const trimmed = query.trim();
    if (!trimmed) return [];
    const keep = Math.min(20, Math.max(1, Number.isFinite(limit) ? Math.floor(limit) : 8));
    const queryTokens = tokenizeForSearch(trimmed);
    return this.blocks
      .map((block) => ({ block, index: block.index, priority: this.scoreBlock(block, trimmed, queryTokens) }))
      .filter((hit) => hit.priority > 0)
      .sort(byPriority)
      .slice(0, keep)
      .map(({ block, priority }) => ({
        nodeId: block.nodeId,
        type: block.type,
        ...(block.label === null ? {} : { label: wellFormedText(block.label) }),
        headingPath: block.headingPath.map((entry) => wellFormedText(this.#shownHeading(entry))),
        excerpt: wellFormedText(makeExcerpt(block.text, trimmed)),
        score: roundScore(priority),
      }));
  }

  readBlocks(blockIds: readonly string[], budget: number, characterLimit?: number): DocumentEvidence {
    const blocks: IndexedBlock[] = [];
    for (const id of new Set(blockIds)) {
      const block = this.byId.get(id);
      if (!block) throw new Error(`文档中不存在块 ID：${id}。`);
      blocks.push(block);
    }
    blocks.sort((a, b) => a.index - b.index);
    return this.fitBlocks(blocks, budget, characterLimit);
  }

  readSection(headingId: string, budget: number, characterLimit?: number): DocumentEvidence {
    const heading = this.byId.get(headingId);
    if (!heading || heading.headingLevel === null) throw new Error(`文档中不存在标题 ID：${headingId}。`);
    let end = heading.index + 1;
    while (end < this.blocks.length) {
      const level = this.blocks[end].headingLevel;
      if (level !== null && level <= heading.headingLevel) break;
      end += 1;
    }
    return this.fitBlocks(this.blocks.slice(heading.index, end), budget, characterLimit);
  }

  getBlocks(ids: readonly string[]): IndexedBlock[] {
    const found: IndexedBlock[] = [];
    for (const id of new Set(ids)) {
      const block = this.byId.get(id);
      if (block) found.push(block);
    }
    return found;
  }

  getActionTargets(ids: readonly string[]): BlockActionTarget[] {
    return this.getBlocks(ids)
      .filter((block) => ACTION_TARGET_BLOCK_TYPES.has(block.type))
      .map((block) => ({ kind: 'block', nodeType: block.type, nodeId: block.nodeId }));
  }
}
