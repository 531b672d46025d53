// Preview, apply and undo of document actions on the `document` facet. The
// facet trusts neither its caller nor the Document API: it checks the action
// first (actionCompile.ts), then every answer of the Document API against the
// action, verifies a whole-body font change in the document model itself,
// undoes what it applied when anything is wrong, and keeps the one record
// that makes an exact undo possible.
//
// Everything is synchronous on the page thread, so nothing can change the
// document between the preview, the apply, the checks and the rollback. The
// one exception is a whole-body format of a long document given the page
// back: it is applied a slice of blocks at a time with editing shut off
// meanwhile, ends with the whole-body step itself, and is kept as one undo
// entry (below).
import { compileDocumentAction, type MutationPlan } from './actionCompile';
import { verifyWholeBodyFormat, type ModelNode } from './formatVerification';

/** The Document API calls the facet relies on (the active editor's `doc`). */
export interface ActionDocumentApi {
  mutations?: {
    preview?(plan: MutationPlan): unknown;
    apply?(plan: MutationPlan): unknown;
  };
  history?: {
    get?(): unknown;
    undo?(): unknown;
  };
  extract?(input: Record<string, never>): { revision?: unknown } | undefined;
}

export interface ActionEditor {
  doc?: ActionDocumentApi;
  /** The engine's protection state as read from the document's settings, and the ranges it leaves editable. */
  storage?: {
    protection?: { state?: { editingRestriction?: { runtimeEnforced?: unknown } } };
    permissionRanges?: { hasAllowedRanges?: unknown };
  };
  /** The editor state; its `history$` member is the engine's undo history (see `HistoryMark`). */
  state?: { doc?: ModelNode; tr?: MetaTransaction; [member: string]: unknown };
  /** Runs a transaction (here only one that sets the undo history). */
  dispatch?(tr: MetaTransaction): void;
  isEditable?: boolean;
  setEditable?(editable: boolean, emitUpdate?: boolean): void;
  /** While held, the page lays out no change; on release, one layout of all of them (the page's editor has it). */
  holdLayout?(held: boolean): void;
}

/** A transaction, for what the facet does with one: set a meta field. */
export interface MetaTransaction {
  setMeta(key: string, value: unknown): MetaTransaction;
}

export interface StepOutcome {
  stepId: string;
  op: string;
  effect: string;
  matchCount: number;
  trackedChangeIds?: unknown[];
  data?: unknown;
}

export interface MutationPreview {
  valid: boolean;
  failures?: { message?: string; [key: string]: unknown }[];
  evaluatedRevision: string;
  steps: StepOutcome[];
  [key: string]: unknown;
}

export interface MutationReceipt {
  success?: boolean;
  revision: { before: string; after: string };
  steps: StepOutcome[];
  trackedChanges?: unknown[];
  timing?: unknown;
  [key: string]: unknown;
}

export interface ActionApplyResult {
  actionId: string;
  summary: string;
  changedOperationCount: number;
  operationCount: number;
  receipt: MutationReceipt;
}

export interface ActionUndoResult {
  noop: false;
  revision: { before: unknown; after: unknown };
}

export interface LatestAppliedAction {
  actionId: string;
  revisionAfter: string;
  undoSteps: number;
  /** Applied in this many slices, kept as one undo entry (undone a slice at a time when the page is given back). */
  slices?: number;
}

/** Gives the page back (a turn of the event loop) before the next piece of work. */
export type GiveBack = () => Promise<void>;

/**
 * The text one applied action, or one undo, took out of the body and put in,
 * so that a save can tell a deliberate removal from text the export lost. Only
 * the net effect per character counts: text both removed and inserted (the
 * unchanged stretch between two changed places) cancels out.
 */
export interface TextChange {
  removed: string;
  inserted: string;
}

export interface DocumentActionOperations {
  previewActions(action: unknown): MutationPreview;
  applyActions(action: unknown): ActionApplyResult;
  undoAction(request: unknown): ActionUndoResult;
  /**
   * As `applyActions`, but the page is given back before the work and, for a
   * whole-body format of a long document, between slices of it.
   */
  applyActionsGivingBack(action: unknown, giveBack: GiveBack): Promise<ActionApplyResult>;
  /** As `undoAction`, but an action applied in slices is undone a slice at a time, the page given back between them. */
  undoActionGivingBack(request: unknown, giveBack: GiveBack): Promise<ActionUndoResult>;
  /** For tests and diagnostics: the record an undo would use. */
  latestAppliedAction(): LatestAppliedAction | null;
  /** Every applied action's and every undo's text change, oldest first. */
  textChanges(): readonly TextChange[];
  /** Forgets the latest applied action (its document was replaced). */
  forgetLatest(): void;
}

type Rec = Record<string, unknown>;
const isRecord = (value: unknown): value is Rec => value !== null && typeof value === 'object' && !Array.isArray(value);

function fail(message: string): never {
  throw new Error(message);
}

function messageOf(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (isRecord(error) && typeof error.message === 'string') return error.message;
  return String(error);
}

const REVISION = 'ui.document.materializeEntity: ';

/** The revision read: the Document API's extraction, whose `revision` must be a non-empty text. */
export function readRevision(doc: ActionDocumentApi | undefined): string {
  if (typeof doc?.extract !== 'function') fail(`${REVISION}host has no active Document API extraction capability.`);
  const revision = doc.extract({})?.revision;
  if (typeof revision !== 'string' || revision.length === 0) fail(`${REVISION}host returned an invalid document revision.`);
  return revision;
}

interface CheckedOperation {
  id: string;
  op: string;
  /** For a rewrite given as replacement blocks: how many text blocks each place it matched must hold afterwards. */
  replacementBlocks?: number;
}

/** The places a text step matched, as its outcome's data lists them. */
function textResolutions(data: unknown): Rec[] {
  if (!isRecord(data)) return [];
  return [data.resolutions, data.spanResolutions, data.selectionResolutions].flatMap((list) => (Array.isArray(list) ? list.filter(isRecord) : []));
}

// A rewrite given one replacement block per resulting paragraph must leave
// exactly that many text blocks where it matched: a rewrite that merged
// paragraphs into one (or split them otherwise) would read as "3 → 3" on its
// card while the document lost two paragraphs and their properties.
function checkResultBlocks(kind: 'preview' | 'receipt', operation: CheckedOperation, data: unknown): void {
  const expected = operation.replacementBlocks;
  if (expected === undefined) return;
  const places = textResolutions(data);
  const counts = places.map((place) => place.resultBlockCount);
  const at = places.length === 0 ? -1 : counts.findIndex((count) => count !== expected);
  if (places.length > 0 && at < 0) return;
  const wrong = at < 0 ? undefined : counts[at];
  const left = typeof wrong === 'number' && Number.isSafeInteger(wrong) ? `${wrong} text blocks` : 'no count of text blocks';
  fail(`ui.document action ${kind} of operation ${operation.id} left ${left} for ${expected} replacement blocks.`);
}

/** The step checks, for a preview's or a receipt's outcomes; answers how many mutations changed. */
export function checkStepOutcomes(kind: 'preview' | 'receipt', operations: CheckedOperation[], stepIds: string[], outcomes: unknown): number {
  const list = Array.isArray(outcomes) ? outcomes : [];
  if (list.length !== operations.length) fail(`ui.document action ${kind} returned ${list.length} steps for ${operations.length} operations.`);
  const byId = new Map<string, Rec>();
  for (const outcome of list) {
    const stepId = isRecord(outcome) ? outcome.stepId : undefined;
    if (typeof stepId !== 'string' || byId.has(stepId)) fail(`ui.document action ${kind} contains a missing or duplicate step id.`);
    byId.set(stepId, outcome as Rec);
  }
  let changed = 0;
  operations.forEach((operation, index) => {
    const position = index + 1;
    const outcome = byId.get(stepIds[index]);
    if (!outcome || outcome.op !== operation.op) fail(`ui.document action ${kind} step ${position} does not match the submitted operation.`);
    const tracked = outcome.trackedChangeIds;
    if (tracked !== undefined && tracked !== null && !(Array.isArray(tracked) && tracked.length === 0)) {
      fail(`ui.document direct action ${kind} unexpectedly contains tracked-change ids.`);
    }
    const count = outcome.matchCount;
    if (typeof count !== 'number' || !Number.isSafeInteger(count) || count < 0) {
      fail(`ui.document action ${kind} step ${position} returned an invalid match count.`);
    }
    if (operation.op === 'assert') {
      if (outcome.effect !== 'assert_passed') fail(`ui.document action precondition ${operation.id} did not pass.`);
      return;
    }
    if (outcome.effect !== 'changed' || count < 1) fail(`ui.document action operation ${operation.id} would not change the document.`);
    checkResultBlocks(kind, operation, outcome.data);
    changed += 1;
  });
  if (changed === 0) fail(`ui.document action ${kind} contains no effective document changes.`);
  return changed;
}

// What an apply left, read in the model itself. The engine's plugins run
// after a step (the run-property sync rewrites runs from their text's marks;
// a change touching tracked text is run as a tracked change), so a receipt
// that says "changed" can stand for a model the plugins took back to what it
// was, with only the blocks' change counters moved, or for tracked changes
// nobody asked for. Either is refused and rolled back, as a wrong receipt is.

/** What the model comparison needs of a node (ProseMirror's). */
interface ComparedNode {
  type?: unknown;
  attrs?: Rec;
  text?: string;
  marks?: readonly { type?: unknown; attrs?: Rec }[];
  childCount?: number;
  child?(index: number): ComparedNode;
}

// `sdBlockRev` counts the changes of one block: a dispatched transaction moves
// it for every block it touched, whether or not anything else changed there.
const CHANGE_COUNTER = 'sdBlockRev';

function sameValue(left: unknown, right: unknown): boolean {
  if (Object.is(left, right)) return true;
  if (Array.isArray(left)) return Array.isArray(right) && left.length === right.length && left.every((item, i) => sameValue(item, right[i]));
  if (!isRecord(left) || !isRecord(right) || Array.isArray(right)) return false;
  const keys = Object.keys(left).filter((key) => left[key] !== undefined);
  if (keys.length !== Object.keys(right).filter((key) => right[key] !== undefined).length) return false;
  return keys.every((key) => Object.prototype.hasOwnProperty.call(right, key) && sameValue(left[key], right[key]));
}

function sameAttrs(left: Rec | undefined, right: Rec | undefined): boolean {
  const strip = (attrs: Rec | undefined) => (attrs && CHANGE_COUNTER in attrs ? { ...attrs, [CHANGE_COUNTER]: undefined } : attrs ?? {});
  return sameValue(strip(left), strip(right));
}

/** Whether two models are the same but for the blocks' change counters. Shared subtrees are not walked. */
export function sameModelButCounters(before: ComparedNode, after: ComparedNode): boolean {
  const pending: [ComparedNode, ComparedNode][] = [[before, after]];
  while (pending.length > 0) {
    const [left, right] = pending.pop()!;
    if (left === right) continue;
    if (left.type !== right.type || left.text !== right.text || !sameAttrs(left.attrs, right.attrs)) return false;
    const leftMarks = left.marks ?? [];
    const rightMarks = right.marks ?? [];
    if (leftMarks.length !== rightMarks.length || leftMarks.some((mark, i) => mark.type !== rightMarks[i].type || !sameValue(mark.attrs, rightMarks[i].attrs))) return false;
    const count = left.childCount ?? 0;
    if (count !== (right.childCount ?? 0)) return false;
    for (let i = 0; i < count; i += 1) pending.push([left.child!(i), right.child!(i)]);
  }
  return true;
}

const REVIEW_MARKS = new Set(['trackInsert', 'trackDelete', 'trackFormat']);

/** The tracked changes a model holds, as "mark type:id". */
export function trackedChangeKeys(root: ModelNode | undefined): Set<string> {
  const keys = new Set<string>();
  root?.descendants?.((node) => {
    for (const mark of node.marks ?? []) {
      const name = mark?.type?.name;
      if (name && REVIEW_MARKS.has(name)) keys.add(`${name}:${String(mark.attrs?.id ?? '')}`);
    }
    return true;
  });
  return keys;
}

/** Refuses an apply whose model is the one before it but for counters, or that holds tracked changes the one before did not. */
function checkModelAfter(before: ModelNode | undefined, trackedBefore: Set<string>, after: ModelNode | undefined): void {
  if (!before || !after) return;
  // The same model object is one no transaction replaced; a model without children is no engine's.
  const comparable = before !== after && typeof (before as ComparedNode).childCount === 'number';
  if (comparable && sameModelButCounters(before as ComparedNode, after as ComparedNode)) fail('ui.document action receipt contains no effective document changes.');
  for (const key of trackedChangeKeys(after)) if (!trackedBefore.has(key)) fail('ui.document direct action unexpectedly produced tracked changes.');
}

// A change to a protected document, or to a protected part of one, is refused
// at preview: the editor would drop it and still move the revision and mark
// the document unsaved. A read-only document is refused before the engine is
// asked; a protected part is found by the engine's dry run, which names the
// refusing filter. These refusals are the user's to read, so they are in the
// application's language.
const PROTECTED_DOCUMENT = '此文档设置了只读保护，不能修改。';
const LOCKED_CONTENT_CONTROL = '要修改的内容在锁定的内容控件中，文档的这一部分受保护，不能修改。';
const PROTECTED_PART = '文档的这一部分受保护，不能修改。';

/** Read-only protection enforced, with no range left editable: no change can reach the document. */
function protectedReadOnly(editor: ActionEditor | null | undefined): boolean {
  return editor?.storage?.protection?.state?.editingRestriction?.runtimeEnforced === true && editor.storage.permissionRanges?.hasAllowedRanges !== true;
}

function refuseProtectedDocument(editor: ActionEditor | null | undefined): void {
  if (protectedReadOnly(editor)) fail(PROTECTED_DOCUMENT);
}

/** The preview's refusal of a change the editor's filters would drop, in the user's words; null for other failures. */
function protectedPartRefusal(failures: unknown[], editor: ActionEditor | null | undefined): string | null {
  const refused = failures.find((failure) => isRecord(failure) && failure.code === 'PROTECTED_CONTENT');
  if (!refused) return null;
  const by = isRecord(refused) && isRecord(refused.details) ? refused.details.refusedBy : undefined;
  if (typeof by === 'string' && by.startsWith('structuredContentLock')) return LOCKED_CONTENT_CONTROL;
  return editor?.storage?.protection?.state?.editingRestriction?.runtimeEnforced === true ? PROTECTED_DOCUMENT : PROTECTED_PART;
}

function checkPreview(action: Rec, operations: CheckedOperation[], stepIds: string[], preview: unknown, editor: ActionEditor | null | undefined): MutationPreview {
  const record = isRecord(preview) ? preview : {};
  if (record.valid !== true) {
    const protectedPart = protectedPartRefusal(Array.isArray(record.failures) ? record.failures : [], editor);
    if (protectedPart) fail(protectedPart);
    const messages = (Array.isArray(record.failures) ? record.failures : [])
      .map((failure) => (isRecord(failure) ? failure.message : undefined))
      .filter((message): message is string => typeof message === 'string' && message.length > 0);
    fail(messages.length > 0 ? messages.join('; ') : 'ui.document actions were rejected by the Document API preview.');
  }
  if (record.evaluatedRevision !== action.expectedRevision) fail('ui.document action preview was evaluated against a different document revision.');
  checkStepOutcomes('preview', operations, stepIds, record.steps);
  return preview as MutationPreview;
}

function undoDepthOf(doc: ActionDocumentApi): number {
  const depth = (doc.history!.get!() as { undoDepth?: unknown } | undefined)?.undoDepth;
  return typeof depth === 'number' && Number.isFinite(depth) ? depth : Number.NaN;
}

// How many undo entries an apply added. The undo depth alone cannot say: the
// engine's history keeps at most 10,000 entries and, once past that by 20,
// drops its oldest 20 in the same transaction that adds one, so an apply that
// added its entry can leave the depth lower than before. The editor state
// holds the history itself (`history$`: the undo branch `done`, whose `items`
// list every undone step, an entry's first item carrying the selection to go
// back to); entries are counted from the newest item down to the item that
// was newest before the apply. When that list cannot be read, or the earlier
// newest item is no longer in it, the depth's growth is taken.
interface HistoryItemList {
  length: number;
  get(index: number): unknown;
}

interface HistoryMark {
  depth: number;
  /** The list as it was, and its newest item (undefined for an empty list); null when the list cannot be read. */
  items: HistoryItemList | null;
  newest: unknown;
}

function undoItems(editor: ActionEditor | null | undefined): HistoryItemList | null {
  const history = editor?.state?.['history$'];
  const items = isRecord(history) && isRecord(history.done) ? history.done.items : undefined;
  if (!isRecord(items) || typeof items.length !== 'number' || !Number.isSafeInteger(items.length) || items.length < 0 || typeof items.get !== 'function') return null;
  return items as unknown as HistoryItemList;
}

function markHistory(doc: ActionDocumentApi, editor: ActionEditor | null | undefined): HistoryMark {
  const items = undoItems(editor);
  return { depth: undoDepthOf(doc), items, newest: items && items.length > 0 ? items.get(items.length - 1) : undefined };
}

function entriesSince(doc: ActionDocumentApi, editor: ActionEditor | null | undefined, mark: HistoryMark): number {
  const growth = undoDepthOf(doc) - mark.depth;
  const items = undoItems(editor);
  if (!mark.items || !items) return growth;
  if (items === mark.items) return 0;
  let entries = 0;
  // Bounded by the list's length: only the items above the earlier newest one are visited.
  for (let index = items.length - 1; index >= 0; index -= 1) {
    const item = items.get(index);
    if (mark.newest !== undefined && item === mark.newest) return entries;
    if (isRecord(item) && item.selection) entries += 1;
  }
  return mark.newest === undefined ? entries : growth;
}

// The engine keeps one runtime per header, footer and note, each with its own
// revision counter and undo history, while an action's expected revision, its
// verification and its undo record are the main body's. Until those can be
// tied together, an action bound to another story is refused rather than run
// in the body, where 1.45.0 would run it.
function refuseOtherStories(plan: MutationPlan, operation: 'previewActions' | 'applyActions'): void {
  const story = plan.in;
  if (story === undefined) return;
  if (isRecord(story) && story.storyType === 'body') return;
  fail(`ui.document.${operation}: actions bound to a header, footer or note selection cannot be run; select text in the main body.`);
}

/** What changed between two texts: everything from the first to the last differing place. */
export function textChangeBetween(before: string, after: string): TextChange | null {
  if (before === after) return null;
  const shorter = Math.min(before.length, after.length);
  let start = 0;
  while (start < shorter && before.charCodeAt(start) === after.charCodeAt(start)) start += 1;
  let end = 0;
  while (end < shorter - start && before.charCodeAt(before.length - 1 - end) === after.charCodeAt(after.length - 1 - end)) end += 1;
  return { removed: before.slice(start, before.length - end), inserted: after.slice(start, after.length - end) };
}

// ---- a whole-body format of a long document, a slice at a time -------------
//
// Each step of a change to a long flat document costs the engine about as much
// as the document is long, so a whole-body format of 14,000 blocks held the
// page for many seconds in one stretch, and its undo as long again. Given the
// page back, it is applied as format steps over slices of the body's text
// blocks, each sized to take about as long as the load's measuring takes
// before it gives the page back, and ends with the whole-body step itself,
// which formats whatever the slices left and answers the receipt an
// unsliced apply would. Editing is shut off meanwhile. The slices' undo
// entries are then joined into one, so an undo (the user's too) undoes the
// whole change; the facet's own undo splits them again and undoes them a
// slice at a time.

/** A text block as the extraction lists it. */
interface SliceBlock {
  nodeId: string;
}

/** Text blocks from which a whole-body format is applied in slices. */
export const SLICED_FORMAT_MIN_BLOCKS = 400;
const FIRST_SLICE_BLOCKS = 40;
const SLICE_BLOCKS_RANGE = [20, 4_000] as const;
// How long a slice should take. Each transaction costs the engine a walk of
// the whole document besides its steps (a quarter of a second at 14,000
// blocks), so a slice is also made long enough for its steps to take at least
// as long as that walk: many short slices would make the change many times
// longer for no gain.
const SLICE_MS = 150;
const TEXT_BLOCK_TYPES = new Set(['paragraph', 'heading', 'listItem']);
const HISTORY = 'history$';

const now = () => (typeof performance === 'object' ? performance.now() : Date.now());

/** How long slices took, and the next slice's size in blocks from that. */
class SliceSizes {
  private readonly seen: { size: number; took: number }[] = [];
  size = FIRST_SLICE_BLOCKS;

  took(took: number): void {
    this.seen.push({ size: this.size, took });
    const [first, last] = [this.seen[0], this.seen[this.seen.length - 1]];
    let next: number;
    if (last.size === first.size || last.took < SLICE_MS) next = this.size * 2;
    else {
      // a slice costs about a fixed walk and a cost per block
      const perBlock = Math.max(1e-3, (last.took - first.took) / (last.size - first.size));
      const fixed = Math.max(0, first.took - perBlock * first.size);
      next = Math.max((SLICE_MS - fixed) / perBlock, fixed / perBlock);
    }
    this.size = Math.round(Math.max(SLICE_BLOCKS_RANGE[0], Math.min(SLICE_BLOCKS_RANGE[1], this.size * 2, next)));
  }
}

// The engine's undo history (ProseMirror's): a branch `done` of items, an
// entry's first item carrying the selection to go back to. Its classes are
// reached through the objects themselves.
interface HistoryItem {
  map: unknown;
  step: unknown;
  selection: unknown;
  mirrorOffset: unknown;
}

interface HistoryRope {
  length: number;
  get(index: number): HistoryItem;
  slice(from: number, to?: number): HistoryRope;
  append(items: HistoryItem[]): HistoryRope;
}

interface HistoryBranch {
  items: HistoryRope;
  eventCount: number;
}

interface HistoryStateValue {
  done: HistoryBranch;
  undone: unknown;
  prevRanges: unknown;
  prevTime: unknown;
  prevComposition: unknown;
}

function historyOf(editor: ActionEditor | null | undefined): HistoryStateValue | null {
  const history = editor?.state?.[HISTORY];
  if (!isRecord(history) || !isRecord(history.done) || typeof history.done.eventCount !== 'number') return null;
  const items = history.done.items as unknown;
  if (!isRecord(items) || typeof items.length !== 'number' || typeof items.get !== 'function' || typeof items.slice !== 'function' || typeof items.append !== 'function') return null;
  return history as unknown as HistoryStateValue;
}

/** The history with its `done` branch's items from `from` on replaced by `items`, holding `events` entries. */
function withDoneItems(history: HistoryStateValue, from: number, items: HistoryItem[], events: number): HistoryStateValue {
  const done = history.done;
  const Branch = done.constructor as new (items: HistoryRope, eventCount: number) => HistoryBranch;
  const State = history.constructor as new (done: HistoryBranch, undone: unknown, prevRanges: unknown, prevTime: unknown, prevComposition: unknown) => HistoryStateValue;
  return new State(new Branch(done.items.slice(0, from).append(items), events), history.undone, history.prevRanges, history.prevTime, history.prevComposition);
}

function setHistory(editor: ActionEditor, history: HistoryStateValue): void {
  const tr = editor.state!.tr!;
  editor.dispatch!(tr.setMeta(HISTORY, { historyState: history }).setMeta('addToHistory', false));
}

/** What joining entries left: the items that began the later entries (now without their selection) and those selections. */
interface JoinedEntries {
  starts: HistoryItem[];
  selections: unknown[];
}

/** Joins the newest `count` undo entries into one; null when the history cannot be read so. */
function joinNewestEntries(editor: ActionEditor, count: number): JoinedEntries | null {
  const history = historyOf(editor);
  if (!history || typeof editor.dispatch !== 'function' || !editor.state?.tr) return null;
  const items = history.done.items;
  const starts: number[] = [];
  for (let index = items.length - 1; index >= 0 && starts.length < count; index -= 1) if (items.get(index).selection) starts.push(index);
  if (starts.length < count) return null;
  starts.reverse();
  const first = starts[1];
  const Item = items.get(first).constructor as new (map: unknown, step: unknown, selection: unknown, mirrorOffset: unknown) => HistoryItem;
  const later = new Set(starts.slice(1));
  const joined: JoinedEntries = { starts: [], selections: [] };
  const rest: HistoryItem[] = [];
  for (let index = first; index < items.length; index += 1) {
    const item = items.get(index);
    if (!later.has(index)) {
      rest.push(item);
      continue;
    }
    const copy = new Item(item.map, item.step, undefined, item.mirrorOffset);
    joined.starts.push(copy);
    joined.selections.push(item.selection);
    rest.push(copy);
  }
  setHistory(editor, withDoneItems(history, first, rest, history.done.eventCount - (count - 1)));
  return joined;
}

/** Splits a joined entry back into its slices' entries; false when the history no longer holds it as it was joined. */
function splitJoinedEntry(editor: ActionEditor, joined: JoinedEntries): boolean {
  const history = historyOf(editor);
  if (!history || typeof editor.dispatch !== 'function' || !editor.state?.tr || joined.starts.length === 0) return false;
  const items = history.done.items;
  let first = -1;
  for (let index = items.length - 1; index >= 0; index -= 1) {
    if (items.get(index) === joined.starts[0]) {
      first = index;
      break;
    }
    // only the joined entry may be above its first slice's start
    if (items.get(index).selection) return false;
  }
  if (first < 0) return false;
  const Item = items.get(first).constructor as new (map: unknown, step: unknown, selection: unknown, mirrorOffset: unknown) => HistoryItem;
  const at = new Map(joined.starts.map((item, i) => [item, i]));
  const rest: HistoryItem[] = [];
  let found = 0;
  for (let index = first; index < items.length; index += 1) {
    const item = items.get(index);
    const slice = at.get(item);
    if (slice === undefined) rest.push(item);
    else {
      rest.push(new Item(item.map, item.step, joined.selections[slice], item.mirrorOffset));
      found += 1;
    }
  }
  if (found !== joined.starts.length) return false;
  setHistory(editor, withDoneItems(history, first, rest, history.done.eventCount + found));
  return true;
}

export function createDocumentActionOperations(activeEditor: () => ActionEditor | null | undefined): DocumentActionOperations {
  let latest: LatestAppliedAction | null = null;
  // the undo entries of the latest action, when it was applied in slices and they were joined
  let joined: JoinedEntries | null = null;
  const changes: TextChange[] = [];
  const bodyText = () => {
    const text = activeEditor()?.state?.doc?.textContent;
    return typeof text === 'string' ? text : '';
  };
  const noteChange = (before: string) => {
    const change = textChangeBetween(before, bodyText());
    if (change) changes.push(change);
  };

  const currentDoc = () => activeEditor()?.doc;

  function expectations(action: Rec, plan: MutationPlan): { operations: CheckedOperation[]; stepIds: string[] } {
    const operations = (action.operations as Rec[]).map((operation): CheckedOperation => {
      const blocks = operation.op === 'text.rewrite' && isRecord(operation.args) && isRecord(operation.args.replacement) ? operation.args.replacement.blocks : undefined;
      return { id: operation.id as string, op: operation.op as string, ...(Array.isArray(blocks) ? { replacementBlocks: blocks.length } : {}) };
    });
    return { operations, stepIds: plan.steps.map((step) => step.id) };
  }

  function previewChecked(doc: ActionDocumentApi, action: Rec, plan: MutationPlan) {
    const { operations, stepIds } = expectations(action, plan);
    const preview = doc.mutations!.preview!(plan);
    return { preview: checkPreview(action, operations, stepIds, preview, activeEditor()), operations, stepIds };
  }

  function rollback(doc: ActionDocumentApi, noted: HistoryMark, notedRevision: string): void {
    const growth = entriesSince(doc, activeEditor(), noted);
    if (!(growth >= 1)) {
      if (readRevision(doc) === notedRevision) return;
      fail('ui.document action rollback is unavailable because no isolated history entry was created.');
    }
    // The entries the history dropped while the apply added its own do not come back.
    const boundary = undoDepthOf(doc) - growth;
    for (let i = 0; i < growth; i += 1) {
      const result = doc.history!.undo!() as { noop?: unknown; reason?: unknown } | undefined;
      if (!result || result.noop) fail(`ui.document action rollback failed (${typeof result?.reason === 'string' && result.reason ? result.reason : 'NO_EFFECT'}).`);
    }
    if (undoDepthOf(doc) !== boundary) fail('ui.document action rollback did not restore the previous history boundary.');
  }

  /** Takes a failed apply back and throws its error (saying so when the rollback failed too). */
  function rolledBackAfter(error: unknown, doc: ActionDocumentApi, noted: HistoryMark, notedRevision: string): never {
    try {
      rollback(doc, noted, notedRevision);
    } catch (rollbackError) {
      throw new Error(`${messageOf(error)} Automatic rollback failed: ${messageOf(rollbackError)}`);
    }
    throw error;
  }

  /** The undo entries an apply made; none is refused, the change taken back where it can be. */
  function undoEntriesMade(doc: ActionDocumentApi, noted: HistoryMark, notedRevision: string): number {
    const growth = entriesSince(doc, activeEditor(), noted);
    if (growth >= 1) return growth;
    try {
      rollback(doc, noted, notedRevision);
    } catch {
      // the undo-entry text below already says the change may remain
    }
    fail('ui.document.applyActions: the mutation did not create an isolated undo history entry.');
  }


  function applyActions(action: unknown): ActionApplyResult {
    const editor = activeEditor();
    const doc = editor?.doc;
    if (typeof doc?.mutations?.preview !== 'function' || typeof doc.mutations.apply !== 'function') {
      fail('ui.document.applyActions: host has no active Document API mutation capability.');
    }
    if (typeof doc.history?.get !== 'function' || typeof doc.history.undo !== 'function') {
      fail('ui.document actions require active Document API history for rollback and undo.');
    }
    const plan = compileDocumentAction(action);
    refuseOtherStories(plan, 'applyActions');
    refuseProtectedDocument(editor);
    const record = action as Rec;
    const { operations, stepIds } = previewChecked(doc, record, plan);

    const noted = markHistory(doc, editor);
    const notedRevision = readRevision(doc);
    const textBefore = bodyText();
    const modelBefore = editor?.state?.doc;
    const trackedBefore = trackedChangeKeys(modelBefore);
    let receipt: MutationReceipt;
    let changedOperationCount: number;
    try {
      const answer = doc.mutations.apply(plan);
      const candidate = (isRecord(answer) ? answer : {}) as Rec;
      const revision = (isRecord(candidate.revision) ? candidate.revision : {}) as Rec;
      if (revision.before !== record.expectedRevision) fail('ui.document action receipt started from an unexpected document revision.');
      if (revision.after === revision.before) fail('ui.document action completed without changing the document revision.');
      const tracked = candidate.trackedChanges;
      if (tracked !== undefined && tracked !== null && !(Array.isArray(tracked) && tracked.length === 0)) {
        fail('ui.document direct action unexpectedly produced tracked changes.');
      }
      changedOperationCount = checkStepOutcomes('receipt', operations, stepIds, candidate.steps);
      checkModelAfter(modelBefore, trackedBefore, activeEditor()?.state?.doc);
      verifyWholeBodyFormat(record.operations as Rec[], () => activeEditor()?.state?.doc);
      receipt = answer as MutationReceipt;
    } catch (error) {
      rolledBackAfter(error, doc, noted, notedRevision);
    }

    const growth = undoEntriesMade(doc, noted, notedRevision);
    latest = { actionId: record.actionId as string, revisionAfter: receipt.revision.after, undoSteps: growth };
    joined = null;
    noteChange(textBefore);
    return {
      actionId: record.actionId as string,
      summary: record.summary as string,
      changedOperationCount,
      operationCount: operations.length,
      receipt,
    };
  }

  function undoAction(request: unknown): ActionUndoResult {
    if (!isRecord(request) || typeof request.actionId !== 'string' || !request.actionId || typeof request.expectedRevision !== 'string' || !request.expectedRevision) {
      fail('ui.document.undoAction: action id and expected revision are required.');
    }
    const record = latest;
    if (!record || record.actionId !== request.actionId || record.revisionAfter !== request.expectedRevision) {
      fail('ui.document.undoAction: this action is no longer the latest applied action.');
    }
    const doc = currentDoc();
    if (readRevision(doc) !== request.expectedRevision) fail('ui.document.undoAction: the document changed after this action.');
    if (typeof doc?.history?.get !== 'function' || typeof doc.history.undo !== 'function') {
      fail('ui.document actions require active Document API history for rollback and undo.');
    }
    let before: unknown;
    let after: unknown;
    const textBefore = bodyText();
    for (let i = 0; i < record.undoSteps; i += 1) {
      const result = doc.history.undo() as { noop?: unknown; reason?: unknown; revision?: { before?: unknown; after?: unknown } } | undefined;
      if (!result || result.noop) {
        fail(`ui.document.undoAction: action could not be undone (${typeof result?.reason === 'string' && result.reason ? result.reason : 'NO_EFFECT'}).`);
      }
      if (i === 0) before = result.revision?.before;
      after = result.revision?.after;
    }
    latest = null;
    joined = null;
    noteChange(textBefore);
    return { noop: false, revision: { before, after } };
  }

  /** The text blocks a whole-body format would be applied to in slices, or null when it is applied at once. */
  function slicedFormat(editor: ActionEditor | null | undefined, plan: MutationPlan): SliceBlock[] | null {
    const step = plan.steps.length === 1 ? plan.steps[0] : undefined;
    if (!step || step.op !== 'format.apply' || (step.where as { by?: unknown }).by !== 'story') return null;
    const doc = editor?.doc;
    if (!editor || typeof doc?.extract !== 'function' || typeof editor.dispatch !== 'function' || !editor.state?.tr || !historyOf(editor)) return null;
    const blocks = (doc.extract({}) as { blocks?: unknown } | undefined)?.blocks;
    if (!Array.isArray(blocks)) return null;
    const text = blocks.filter((block): block is SliceBlock => isRecord(block) && typeof block.nodeId === 'string' && block.nodeId !== '' && TEXT_BLOCK_TYPES.has(block.type as string));
    return text.length >= SLICED_FORMAT_MIN_BLOCKS ? text : null;
  }

  async function applyActionsGivingBack(action: unknown, giveBack: GiveBack): Promise<ActionApplyResult> {
    await giveBack();
    const editor = activeEditor();
    const doc = editor?.doc;
    if (typeof doc?.mutations?.preview !== 'function' || typeof doc.mutations.apply !== 'function' || typeof doc.history?.get !== 'function' || typeof doc.history.undo !== 'function') return applyActions(action);
    const plan = compileDocumentAction(action);
    refuseOtherStories(plan, 'applyActions');
    refuseProtectedDocument(editor);
    const blocks = slicedFormat(editor, plan);
    if (!blocks) return applyActions(action);
    const record = action as Rec;
    // the dry run of the whole step, as an unsliced apply has it: what it
    // refuses (a locked part, which an apply alone would format) is refused
    // before anything is written
    const { operations, stepIds } = previewChecked(doc, record, plan);
    const notedRevision = readRevision(doc);
    const step = plan.steps[0];
    const noted = markHistory(doc, editor);
    const textBefore = bodyText();
    const modelBefore = editor!.state?.doc;
    const trackedBefore = trackedChangeKeys(modelBefore);
    const editable = editor!.isEditable !== false;
    editor!.setEditable?.(false, false);
    // one layout of the whole change at its end, not one after every slice
    editor!.holdLayout?.(true);
    let receipt: MutationReceipt;
    let changedOperationCount: number;
    let revision = notedRevision;
    let slices = 0;
    try {
      let changed = false;
      let last: Rec | null = null;
      const sizes = new SliceSizes();
      for (let at = 0; last === null; ) {
        if (slices > 0) await giveBack();
        if (activeEditor() !== editor) fail('ui.document.applyActions: the document was closed while the change was being applied.');
        const end = at + sizes.size;
        // the last slice is the whole-body step: it formats what is left and answers as an unsliced apply
        const where = end >= blocks.length ? step.where : { by: 'target', target: { kind: 'selection', start: { kind: 'text', blockId: blocks[at].nodeId, offset: 0 }, end: { kind: 'text', blockId: blocks[end].nodeId, offset: 0 } } };
        const started = now();
        const answer = doc.mutations.apply({ ...plan, expectedRevision: revision, steps: [{ ...step, where } as typeof step] });
        const took = now() - started;
        slices += 1;
        const candidate = (isRecord(answer) ? answer : {}) as Rec;
        const moved = (isRecord(candidate.revision) ? candidate.revision : {}) as Rec;
        const outcome = Array.isArray(candidate.steps) && candidate.steps.length === 1 && isRecord(candidate.steps[0]) ? candidate.steps[0] : {};
        if (moved.before !== revision) fail('ui.document action receipt started from an unexpected document revision.');
        const tracked = candidate.trackedChanges;
        if (tracked !== undefined && tracked !== null && !(Array.isArray(tracked) && tracked.length === 0)) fail('ui.document direct action unexpectedly produced tracked changes.');
        if (outcome.effect === 'changed') {
          if (typeof moved.after !== 'string' || moved.after === moved.before) fail('ui.document action completed without changing the document revision.');
          revision = moved.after;
          changed = true;
        } else if (outcome.effect !== 'noop' || moved.after !== moved.before) fail(`ui.document action receipt of slice ${slices} is neither a change nor no change.`);
        if (where === step.where) last = candidate;
        at = end;
        sizes.took(took);
      }
      const steps = (last.steps as Rec[]).map((outcome) => ({ ...outcome, effect: changed ? 'changed' : outcome.effect }));
      changedOperationCount = checkStepOutcomes('receipt', operations, stepIds, steps);
      checkModelAfter(modelBefore, trackedBefore, activeEditor()?.state?.doc);
      verifyWholeBodyFormat(record.operations as Rec[], () => activeEditor()?.state?.doc);
      receipt = { ...(last as MutationReceipt), revision: { before: notedRevision, after: revision }, steps: steps as unknown as StepOutcome[], slices };
    } catch (error) {
      rolledBackAfter(error, doc, noted, notedRevision);
    } finally {
      editor!.holdLayout?.(false);
      if (editable) editor!.setEditable?.(true, false);
    }
    const growth = undoEntriesMade(doc, noted, notedRevision);
    const joinedEntries = growth > 1 ? joinNewestEntries(editor!, growth) : null;
    joined = joinedEntries;
    latest = { actionId: record.actionId as string, revisionAfter: revision, undoSteps: joinedEntries ? 1 : growth, slices };
    noteChange(textBefore);
    return { actionId: record.actionId as string, summary: record.summary as string, changedOperationCount, operationCount: operations.length, receipt };
  }

  async function undoActionGivingBack(request: unknown, giveBack: GiveBack): Promise<ActionUndoResult> {
    await giveBack();
    const record = latest;
    const editor = activeEditor();
    const slicesOf = joined;
    if (!record || !slicesOf || !editor || !isRecord(request) || record.actionId !== request.actionId || record.revisionAfter !== request.expectedRevision) return undoAction(request);
    const doc = editor.doc;
    if (readRevision(doc) !== request.expectedRevision) fail('ui.document.undoAction: the document changed after this action.');
    if (typeof doc?.history?.get !== 'function' || typeof doc.history.undo !== 'function') fail('ui.document actions require active Document API history for rollback and undo.');
    // split back into the slices' entries; a history not as it was left is undone in one piece
    if (!splitJoinedEntry(editor, slicesOf)) return undoAction(request);
    const steps = slicesOf.starts.length + 1;
    const editable = editor.isEditable !== false;
    editor.setEditable?.(false, false);
    editor.holdLayout?.(true);
    let before: unknown;
    let after: unknown;
    const textBefore = bodyText();
    try {
      for (let i = 0; i < steps; i += 1) {
        if (i > 0) await giveBack();
        if (activeEditor() !== editor) fail('ui.document.undoAction: the document was closed while the change was being undone.');
        const result = doc.history.undo() as { noop?: unknown; reason?: unknown; revision?: { before?: unknown; after?: unknown } } | undefined;
        if (!result || result.noop) fail(`ui.document.undoAction: action could not be undone (${typeof result?.reason === 'string' && result.reason ? result.reason : 'NO_EFFECT'}).`);
        if (i === 0) before = result.revision?.before;
        after = result.revision?.after;
      }
    } finally {
      editor.holdLayout?.(false);
      if (editable) editor.setEditable?.(true, false);
    }
    latest = null;
    joined = null;
    noteChange(textBefore);
    return { noop: false, revision: { before, after } };
  }

  return {
    previewActions(action) {
      const doc = currentDoc();
      if (typeof doc?.mutations?.preview !== 'function') fail('ui.document.previewActions: host has no active Document API mutation preview capability.');
      const plan = compileDocumentAction(action);
      refuseOtherStories(plan, 'previewActions');
      refuseProtectedDocument(activeEditor());
      return previewChecked(doc, action as Rec, plan).preview;
    },

    applyActions,
    undoAction,
    applyActionsGivingBack,
    undoActionGivingBack,

    latestAppliedAction: () => (latest ? { ...latest } : null),
    forgetLatest() {
      latest = null;
      joined = null;
    },
    textChanges: () => changes.slice(),
  };
}
