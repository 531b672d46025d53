// Laying out a table-heavy document: the layout gives the page back inside a
// big table's measurement as well as between blocks, and while it paginates,
// resolves and paints, on one clock; it builds each cache key of a table once;
// and it lays the generated contract out to the very same pages as before
// (every page's text and fragments, and every block's measure). The longest
// task the page ran while the contract was laid out is printed.
import { createHash } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, test } from 'vitest';
import { docxCorpus } from './harness';
import { useEnginePage } from './engine-page/build';
import { generatedContractDocument, generatedTableDocument } from '../../../../../bench/engine/documents.mjs';

const corpus = docxCorpus();
const documentsDir = mkdtempSync(join(tmpdir(), 'vrel-layout-gives-back-'));
const ROWS = 500;
const COLUMNS = 6;
const LAST_CELL = `r${ROWS - 1}c${COLUMNS - 1}`;

const engine = useEnginePage(corpus, () => {
  writeFileSync(join(documentsDir, 'contract.docx'), generatedContractDocument());
  // One cell's run underlined: the measure cache's key of the table writes the underline out.
  const underlined = (r: number, c: number) => (r === 0 && c === 1 ? '<w:p><w:r><w:rPr><w:u w:val="wave"/></w:rPr><w:t>r0c1</w:t></w:r></w:p>' : null);
  writeFileSync(join(documentsDir, 'auto-fit.docx'), generatedTableDocument(ROWS, COLUMNS, { cellContent: underlined }));
  writeFileSync(join(documentsDir, 'fixed.docx'), generatedTableDocument(ROWS, COLUMNS, { fixed: true }));
  return { '/generated/': documentsDir };
}, { minify: false });

afterAll(() => rmSync(documentsDir, { recursive: true, force: true }));

/** Where layout gave the page back, and when (page clock) it asked to and got its turn again. */
interface GiveBack {
  kind: string;
  asked: number;
  resumed: number;
}

interface Seen {
  /** Long tasks, [start, duration] (page time). */
  longTasks: [number, number][];
  /** When the first cell's text was first measured, when a timer set then got its turn, and when the last cell's text was first measured. */
  firstCell: number;
  timerTurn: number;
  lastCell: number;
  /** How often a cell's text was serialised on its own (as it is inside a cache key). */
  cellTextSerialised: number;
  /** How often a cell's cache key (a serialisation already) was serialised again, as a string. */
  cellKeysSerialisedAgain: number;
  /** How often the measure cache composed a key for the table with the underlined run. */
  underlineKeyed: number;
  /** How often two strings were compared by locale (as the serialiser sorts an object's keys). */
  localeCompares: number;
  /** How often a whole document was serialised to number its sections, and how many documents were. */
  sectionsNumbered: number;
  documentsNumbered: number;
  counts: number[];
  giveBacks: GiveBack[];
}

// Installed before the open. Text widths are cached, so each cell's text
// (its coordinates, unique) reaches the canvas once, in the first measuring
// of its table: for an auto-fit table while the columns are fitted to the
// content, for a fixed one while the rows are measured.
//
// With `hastened`, the page clock runs two milliseconds ahead at each reading, so
// that layout reaches every place where it may give the page back, and each
// give-back is told by the function that asked for it (the page is built
// unminified, its functions keep their names).
const WATCH = ([lastCell, hastened]: [string, boolean]) => {
  const seen: Seen = { longTasks: [], firstCell: -1, timerTurn: -1, lastCell: -1, cellTextSerialised: 0, cellKeysSerialisedAgain: 0, underlineKeyed: 0, localeCompares: 0, sectionsNumbered: 0, documentsNumbered: 0, counts: [], giveBacks: [] };
  (window as unknown as { layoutSeen: Seen }).layoutSeen = seen;
  new PerformanceObserver((list) => {
    for (const entry of list.getEntries()) seen.longTasks.push([entry.startTime, entry.duration]);
  }).observe({ type: 'longtask', buffered: true });
  const measure = CanvasRenderingContext2D.prototype.measureText;
  CanvasRenderingContext2D.prototype.measureText = function measureText(text) {
    if (text === 'r0c0' && seen.firstCell < 0) {
      seen.firstCell = performance.now();
      setTimeout(() => (seen.timerTurn = performance.now()), 0);
    }
    if (text === lastCell && seen.lastCell < 0) seen.lastCell = performance.now();
    return measure.call(this, text);
  };
  const stringify = JSON.stringify;
  JSON.stringify = function (value: unknown, ...rest: unknown[]) {
    if (value === 'r3c2') seen.cellTextSerialised += 1;
    if (typeof value === 'string' && value.startsWith('{"attrs":')) seen.cellKeysSerialisedAgain += 1;
    if (value && typeof value === 'object' && (value as { style?: unknown }).style === 'wave' && /\bcomposeKey\b/.test(new Error().stack ?? '')) seen.underlineKeyed += 1;
    return stringify.call(JSON, value, ...(rest as []));
  } as typeof JSON.stringify;
  const compare = String.prototype.localeCompare;
  String.prototype.localeCompare = function (this: string, ...args: Parameters<typeof compare>) {
    seen.localeCompares += 1;
    return compare.apply(this, args);
  } as typeof compare;
  if (hastened) {
    const now = performance.now.bind(performance);
    let readings = 0;
    performance.now = () => now() + 2 * ++readings;
    const own = window.setTimeout;
    const kinds: [RegExp, string][] = [
      [/^runStepsInSlices\n/, 'building'],
      [/^runLayoutSteps\n(async )?incrementalLayout/, 'paginating'],
      [/^runLayoutSteps\n(async )?\S*rerender/, 'resolving'],
      [/^measureTableAutoFitContentMetrics/, 'auto-fit cells'],
      [/^measureTableBlock/, 'table rows'],
      [/^incrementalLayout/, 'blocks'],
      [/^\S*rerender/, 'painting'],
    ];
    window.setTimeout = function (handler: TimerHandler, delay?: number, ...rest: unknown[]) {
      const frames = (new Error().stack ?? '').split('\n').map((line) => line.trim().replace(/^at /, '').replace(/ \(.*$/, '').replace(/^(PresentationEditor|Object)\./, ''));
      // Every slicer gives the page back through the page clock; the layout's through its own name for it.
      let at = frames.findIndex((frame) => frame === 'giveBack');
      if (at < 0 || typeof handler !== 'function') return own(handler, delay, ...rest);
      if (frames[at + 1] === 'giveLayoutPageBack') at += 1;
      const callers = frames.slice(at + 1, at + 3).join('\n');
      const giveBack = { kind: kinds.find(([pattern]) => pattern.test(callers))?.[1] ?? callers, asked: performance.now(), resumed: -1 };
      seen.giveBacks.push(giveBack);
      return own(() => {
        giveBack.resumed = performance.now();
        (handler as () => void)();
      }, delay);
    } as typeof window.setTimeout;
  }
  let last = 0;
  setInterval(() => {
    const count = window.engineTest.state?.totalPages ?? 0;
    if (count !== last && count > 0) seen.counts.push(count);
    last = count;
  }, 20);
};

async function open(name: string, { hastened = false } = {}): Promise<Seen> {
  const { page } = engine.session;
  await page.goto(`${engine.served.origin}/index.html`);
  await page.evaluate(WATCH, [LAST_CELL, hastened] as [string, boolean]);
  // The body editor, noted as it is made: its paginated view holds the layout.
  // Its document's serialisations for numbering the sections are counted.
  await page.evaluate((file) => {
    type Node = { type: { name: string }; toJSON(): unknown };
    type Made = { options: { element?: HTMLElement | null }; schema: { topNodeType: { createAndFill(): Node } } };
    const onEditorBeforeCreate = ({ editor }: { editor: Made }) => {
      const host = editor.options.element;
      if (!host?.classList.contains('presentation-editor__hidden-host') || host.classList.contains('presentation-editor__story-hidden-host')) return;
      (window as unknown as { bodyEditor: unknown }).bodyEditor = editor;
      const proto = Object.getPrototypeOf(editor.schema.topNodeType.createAndFill()) as Node;
      const toJSON = proto.toJSON;
      const seen = (window as unknown as { layoutSeen: Seen }).layoutSeen;
      const numbered = new WeakSet<Node>();
      proto.toJSON = function (this: Node) {
        if (this.type.name === 'doc' && /buildSectionIdMap/.test(new Error().stack ?? '')) {
          seen.sectionsNumbered += 1;
          if (!numbered.has(this)) seen.documentsNumbered += 1;
          numbered.add(this);
        }
        return toJSON.call(this);
      };
    };
    void window.engineTest.open(`/generated/${file}`, file, { onEditorBeforeCreate });
  }, name);
  await page.waitForFunction(() => window.engineTest.state?.status === 'ready' && window.engineTest.state.totalPages > 0, null, { timeout: 170_000 });
  // a later layout pass would report again; give it a moment to show up
  await page.waitForTimeout(1500);
  return page.evaluate(() => (window as unknown as { layoutSeen: Seen }).layoutSeen);
}

interface PageSample {
  text: string;
  shape: string;
}

// Runs in the page: every laid-out page's text (its paragraphs' lines and its
// tables' rows, cell by cell) and fragments, and all the blocks' measures.
const LAID_OUT = () => {
  type Run = { text?: unknown };
  type Block = { id: string; kind: string; runs?: Run[]; rows?: { cells: { blocks?: Block[]; paragraph?: Block }[] }[]; items?: { paragraph: Block }[] };
  type Line = { fromRun: number; fromChar: number; toRun: number; toChar: number };
  type Fragment = { kind: string; blockId: string; fromLine?: number; toLine?: number; fromRow?: number; toRow?: number };
  type Snapshot = { layout: { pages: { fragments: Fragment[] }[] }; blocks: Block[]; measures: { lines?: Line[] }[] };
  const editor = (window as unknown as { bodyEditor: { presentationEditor: { getLayoutSnapshot(): Snapshot } } }).bodyEditor;
  const { layout, blocks, measures } = editor.presentationEditor.getLayoutSnapshot();
  const index = new Map(blocks.map((block, at) => [block.id, at]));
  const runText = (run: Run | undefined) => (typeof run?.text === 'string' ? run.text : '');
  const lineText = (block: Block, line: Line) => {
    let text = '';
    for (let at = line.fromRun; at <= line.toRun; at += 1) {
      const run = runText(block.runs?.[at]);
      text += run.slice(at === line.fromRun ? line.fromChar : 0, at === line.toRun ? line.toChar : run.length);
    }
    return text;
  };
  const blockText = (block: Block | undefined, depth: number): string => {
    if (!block || depth > 8) return '';
    if (block.kind === 'paragraph') return (block.runs ?? []).map(runText).join('');
    if (block.kind === 'list') return (block.items ?? []).map((item) => blockText(item.paragraph, depth + 1)).join('\n');
    if (block.kind === 'table') return (block.rows ?? []).map((row) => row.cells.map((cell) => (cell.blocks ?? (cell.paragraph ? [cell.paragraph] : [])).map((inner) => blockText(inner, depth + 1)).join('\n')).join(' | ')).join('\n');
    return `[${block.kind}]`;
  };
  const fragmentText = (fragment: Fragment) => {
    const at = index.get(fragment.blockId);
    const block = at === undefined ? undefined : blocks[at];
    if (!block) return `[${fragment.kind}?]`;
    if (fragment.kind === 'para' && fragment.fromLine !== undefined) {
      const lines = measures[at!]?.lines ?? [];
      return lines.slice(fragment.fromLine, fragment.toLine).map((line) => lineText(block, line)).join('\n');
    }
    if (fragment.kind === 'table' && fragment.fromRow !== undefined) return blockText({ ...block, rows: block.rows?.slice(fragment.fromRow, fragment.toRow) }, 0);
    return blockText(block, 0);
  };
  return {
    pages: layout.pages.map((page) => ({ text: page.fragments.map(fragmentText).join('\n'), shape: JSON.stringify(page) })),
    measures: JSON.stringify(measures),
  };
};

const digest = (text: string) => createHash('sha256').update(text).digest('hex').slice(0, 16);
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/;

/** JSON texts with each random id (a block's, made anew at each load) replaced by its order of first appearance. */
function normalised(texts: string[]): string[] {
  const ids = new Map<string, number>();
  const id = (value: string) => {
    if (!ids.has(value)) ids.set(value, ids.size);
    return `id#${ids.get(value)}`;
  };
  return texts.map((text) => JSON.stringify(JSON.parse(text), (_key, value) => (typeof value === 'string' && UUID.test(value) ? id(value) : value)));
}

test('the contract is laid out to the same pages, text and measures as before; its longest task is printed', { timeout: 240_000 }, async () => {
  const seen = await open('contract.docx');
  const { page } = engine.session;
  const { pages, measures } = await page.evaluate(LAID_OUT);
  const marks = await page.evaluate(() => window.engineTest.marks);
  const afterReady = seen.longTasks.filter(([start]) => start >= marks.ready);
  const longest = (tasks: [number, number][]) => tasks.reduce((most, [, duration]) => Math.max(most, duration), 0);
  console.log(`contract: ${pages.length} pages; longest task ${Math.round(longest(seen.longTasks))} ms, after the editor's build ${Math.round(longest(afterReady))} ms (${afterReady.length} over 50 ms)`);

  expect(seen.counts).toEqual([pages.length]);
  // Laid out more than once (the document of its first pages, painted while it is built; the
  // whole document's first pages, then the whole), each document had its sections numbered once.
  expect(seen.documentsNumbered).toBeGreaterThanOrEqual(1);
  expect(seen.documentsNumbered).toBeLessThanOrEqual(2);
  expect(seen.sectionsNumbered).toBe(seen.documentsNumbered);
  // The page's text leads its line, so a changed page is read off the difference.
  const shapes = normalised(pages.map((sample) => sample.shape));
  const summary = (sample: PageSample, at: number) => `${at + 1} ${digest(sample.text)} ${digest(shapes[at])} ${sample.text.replace(/\s+/g, ' ').slice(0, 48)}`;
  expect({ pages: pages.map(summary), measures: digest(measures) }).toMatchSnapshot();
});

describe('a big table gives the page back while it is measured', () => {
  test.each([
    ['auto-fit.docx', 'its columns fitted to its cells'],
    ['fixed.docx', 'its rows measured'],
  ])('%s: a timer set when the first cell is measured gets its turn before the last cell is (%s)', async (name) => {
    const seen = await open(name);
    expect(seen.firstCell).toBeGreaterThan(0);
    expect(seen.lastCell).toBeGreaterThan(seen.firstCell);
    expect(seen.timerTurn).toBeGreaterThan(0);
    console.log(`${name}: first cell measured at ${Math.round(seen.firstCell)} ms, the timer's turn at ${Math.round(seen.timerTurn)}, the last cell at ${Math.round(seen.lastCell)}; the cell's text serialised ${seen.cellTextSerialised} times; the table keyed ${seen.underlineKeyed} times`);
    expect(seen.timerTurn).toBeLessThan(seen.lastCell);
    if (name === 'auto-fit.docx') {
      // One cache key per cell and layout, which serialises the cell's text once,
      expect(seen.cellTextSerialised).toBe(1);
      // The table's key holds its cells' keys as they are, not escaped again,
      expect(seen.cellKeysSerialisedAgain).toBe(0);
      // and the measure cache's key for the table is composed once, for its lookup and for storing its measure.
      expect(seen.underlineKeyed).toBe(1);
      // and the keys of each kind of object in it are sorted once, not once per cell.
      expect(seen.localeCompares).toBeLessThan(ROWS * COLUMNS);
    }
  });
});

test('building and laying the contract out gives the page back wherever a stretch of its work is long, on one clock', { timeout: 240_000 }, async () => {
  const seen = await open('contract.docx', { hastened: true });
  const kinds = new Map<string, number>();
  for (const { kind } of seen.giveBacks) kinds.set(kind, (kinds.get(kind) ?? 0) + 1);
  console.log(`contract, its clock hastened: ${seen.giveBacks.length} give-backs, ${[...kinds].map(([kind, n]) => `${kind} ${n}`).join(', ')}`);
  for (const kind of ['building', 'blocks', 'table rows', 'auto-fit cells', 'paginating', 'resolving']) expect(kinds.get(kind) ?? 0, kind).toBeGreaterThan(0);
  // The paint's give-back is due only when the header and footer regions and
  // the decorations took long since the resolving's last one, which they do
  // not in the contract (it has none); every give-back is one of the known places.
  expect([...kinds.keys()].filter((kind) => !['building', 'blocks', 'table rows', 'auto-fit cells', 'paginating', 'resolving', 'painting'].includes(kind))).toEqual([]);
  // One clock for the build and the layout: each give-back comes at least its
  // interval after the page was last given back, wherever that was.
  const crowded = seen.giveBacks.filter((giveBack, at) => at > 0 && giveBack.asked - seen.giveBacks[at - 1].resumed < 40);
  expect(crowded).toEqual([]);
});
