// The text a Word package holds, read straight from its bytes: every text run
// and deleted run of the main document, its headers, footers, footnotes and
// endnotes, and apart from those the field instructions, the text boxes and
// the comments. The save guard compares what an export holds with what the
// file held, so this reader must not depend on the engine that wrote the export.
//
// The bytes come from outside (the file as it was opened) or from the engine;
// both are treated as hostile: the number of entries, each part's inflated size
// and their sum, and the XML nesting are bounded, offsets are checked before
// use, and nothing recurses over the input.

import type { TextChange } from '../document-engine';

export type { TextChange };

export interface PackageLimits {
  /** Central-directory entries the package may list. */
  maxEntries: number;
  /** Inflated size of one part that is read. */
  maxPartBytes: number;
  /** Inflated size of all parts read together. */
  maxTotalBytes: number;
  /** Open elements at any point of one part. */
  maxDepth: number;
  /** Parts read through relationships (headers, footers, notes, comments). */
  maxParts: number;
  /** Field instructions, text boxes and comments of all parts together. */
  maxAttached: number;
}

export const PACKAGE_LIMITS: PackageLimits = {
  maxEntries: 20_000,
  maxPartBytes: 256 * 1024 * 1024,
  maxTotalBytes: 512 * 1024 * 1024,
  maxDepth: 2_048,
  maxParts: 2_000,
  maxAttached: 500_000,
};

export class PackageTextError extends Error {
  override name = 'PackageTextError';
}

function refuse(message: string): never {
  throw new PackageTextError(message);
}

/** How often each character (by code point, white space left out) occurs. */
export class TextCounts {
  readonly low = new Int32Array(0x10000);
  readonly high = new Map<number, number>();
  total = 0;

  add(text: string, sign = 1): void {
    const low = this.low;
    for (let i = 0; i < text.length; i += 1) {
      let code = text.charCodeAt(i);
      if (code <= 0x20 || code === 0xa0 || code === 0x3000 || (code >= 0x2000 && code <= 0x200b) || code === 0x2028 || code === 0x2029) continue;
      if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
        const next = text.charCodeAt(i + 1);
        if (next >= 0xdc00 && next <= 0xdfff) {
          code = 0x10000 + ((code - 0xd800) << 10) + (next - 0xdc00);
          i += 1;
          this.high.set(code, (this.high.get(code) ?? 0) + sign);
          this.total += sign;
          continue;
        }
      }
      low[code] += sign;
      this.total += sign;
    }
  }

  count(code: number): number {
    return code < 0x10000 ? this.low[code] : (this.high.get(code) ?? 0);
  }
}


export interface MissingText {
  /** Characters the export lacks beyond what the changes removed. */
  missing: number;
  /** A few of them, for diagnostics. */
  sample: string;
}

/**
 * What the exported text lacks, counted per character: the file's text plus
 * what the changes inserted less what they removed must all be there. Text the
 * export has in excess is not a loss and is not counted.
 */
// Counts of no text, shared: a reading never adds to counts once it is done.
const NO_TEXT = new TextCounts();

export function missingText(original: TextCounts, exported: TextCounts, changes: readonly TextChange[] = []): MissingText {
  // Nothing to lack, and nothing the changes could ask for.
  if (original.total === 0 && changes.length === 0) return { missing: 0, sample: '' };
  const expected = changes.length > 0 ? new TextCounts() : NO_TEXT;
  for (const change of changes) {
    expected.add(change.inserted, 1);
    expected.add(change.removed, -1);
  }
  let missing = 0;
  let sample = '';
  const note = (code: number, short: number) => {
    missing += short;
    if (sample.length < 40) sample += String.fromCodePoint(code);
  };
  const { low } = original;
  const changedLow = expected.low;
  const outLow = exported.low;
  for (let code = 0; code < 0x10000; code += 1) {
    const want = low[code] + changedLow[code];
    if (want > 0 && outLow[code] < want) note(code, want - outLow[code]);
  }
  const codes = new Set([...original.high.keys(), ...expected.high.keys()]);
  for (const code of codes) {
    const want = original.count(code) + expected.count(code);
    const have = exported.count(code);
    if (want > 0 && have < want) note(code, want - have);
  }
  return { missing, sample };
}

/** What an export lacks, in all and by kind of text. */
export interface TextLoss extends MissingText {
  byKind: Record<'stories' | AttachedKind, number>;
}

// Past this many items gone from an export, none is excused any longer: the
// search for their anchors would take longer than a save may.
const MAX_EXCUSED_ITEMS = 20_000;

/** The applied actions' removed and inserted text, white space left out. */
class MeasuredChanges {
  private readonly removed: string[];
  private readonly inserted: string[];
  constructor(changes: readonly TextChange[]) {
    this.removed = changes.map((change) => compact(change.removed)).filter(Boolean);
    this.inserted = changes.map((change) => compact(change.inserted)).filter(Boolean);
  }

  /** The actions took out more of `anchor` than they put back (an undone action takes out nothing). */
  removes(anchor: string): boolean {
    return anchor.length > 0 && occurrences(this.removed, anchor) > occurrences(this.inserted, anchor);
  }
}

function occurrences(texts: string[], part: string): number {
  let found = 0;
  for (const text of texts) {
    for (let at = text.indexOf(part); at >= 0; at = text.indexOf(part, at + part.length)) found += 1;
  }
  return found;
}

/**
 * The text of the items of one kind that the export no longer holds and that
 * an applied action took along with their anchor. An item the export still
 * holds unchanged is not excused, whatever its anchor.
 */
function excusedText(original: readonly AttachedText[], exported: readonly AttachedText[], kind: AttachedKind, changes: MeasuredChanges): string {
  const kept = new Map<string, number>();
  for (const item of exported) if (item.kind === kind) kept.set(item.text, (kept.get(item.text) ?? 0) + 1);
  const excused: string[] = [];
  let gone = 0;
  for (const item of original) {
    if (item.kind !== kind) continue;
    const left = kept.get(item.text) ?? 0;
    if (left > 0) {
      kept.set(item.text, left - 1);
      continue;
    }
    gone += 1;
    if (gone > MAX_EXCUSED_ITEMS) break;
    if (item.anchors.some((anchor) => changes.removes(anchor))) excused.push(item.text);
  }
  return excused.join('');
}

/**
 * What the export lacks of the file's text, kind by kind: the stories' text
 * against the applied actions' changes (`missingText`), and the field
 * instructions, text boxes and comments each against their own kind, less the
 * items an applied action removed together with the text they stand in. The
 * actions' changes are measured over the stories' text only, so they excuse
 * no other kind's text directly.
 */
export function lostText(original: PackageTextCounts, exported: PackageTextCounts, changes: readonly TextChange[] = []): TextLoss {
  const stories = missingText(original.counts, exported.counts, changes);
  const byKind = { stories: stories.missing, instructions: 0, textBoxes: 0, comments: 0 };
  let { missing, sample } = stories;
  let measured: MeasuredChanges | null = null;
  for (const kind of ATTACHED_KINDS) {
    let result = missingText(original.attached[kind], exported.attached[kind]);
    if (result.missing > 0 && changes.length > 0) {
      measured ??= new MeasuredChanges(changes);
      const excused = excusedText(original.items, exported.items, kind, measured);
      if (excused) result = missingText(original.attached[kind], exported.attached[kind], [{ removed: excused, inserted: '' }]);
    }
    byKind[kind] = result.missing;
    missing += result.missing;
    if (sample.length < 40) sample += result.sample;
  }
  return { missing, sample: Array.from(sample).slice(0, 40).join(''), byKind };
}

// ---------------------------------------------------------------- the ZIP layer

interface Entry {
  name: string;
  method: number;
  compressedSize: number;
  size: number;
  localOffset: number;
}

const u16 = (view: DataView, at: number) => view.getUint16(at, true);
const u32 = (view: DataView, at: number) => view.getUint32(at, true);

function readDirectory(bytes: Uint8Array, limits: PackageLimits): Map<string, Entry> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const length = bytes.byteLength;
  if (length < 22) refuse('the package is too short to be a ZIP file');
  let end = -1;
  const stop = Math.max(0, length - 22 - 0xffff);
  for (let at = length - 22; at >= stop; at -= 1) {
    if (u32(view, at) === 0x06054b50) {
      end = at;
      break;
    }
  }
  if (end < 0) refuse('the package has no ZIP directory');
  const count = u16(view, end + 10);
  const directorySize = u32(view, end + 12);
  const directoryAt = u32(view, end + 16);
  if (count === 0xffff || directoryAt === 0xffffffff) refuse('ZIP64 packages are not read');
  if (count > limits.maxEntries) refuse(`the package lists more than ${limits.maxEntries} entries`);
  if (directoryAt + directorySize > end) refuse('the ZIP directory lies outside the package');
  const decoder = new TextDecoder('utf-8');
  const entries = new Map<string, Entry>();
  let at = directoryAt;
  for (let i = 0; i < count; i += 1) {
    if (at + 46 > end || u32(view, at) !== 0x02014b50) refuse('the ZIP directory is damaged');
    const nameLength = u16(view, at + 28);
    const next = at + 46 + nameLength + u16(view, at + 30) + u16(view, at + 32);
    if (next > end) refuse('the ZIP directory is damaged');
    const entry: Entry = {
      name: decoder.decode(bytes.subarray(at + 46, at + 46 + nameLength)),
      method: u16(view, at + 10),
      compressedSize: u32(view, at + 20),
      size: u32(view, at + 24),
      localOffset: u32(view, at + 42),
    };
    // Part names compare without case; the first of two equal names wins, as
    // a reader that stops at the first match would take it.
    const key = partKey(entry.name);
    if (!entries.has(key)) entries.set(key, entry);
    at = next;
  }
  return entries;
}

function partKey(name: string): string {
  return name.replace(/^\/+/, '').toLowerCase();
}

class Budget {
  used = 0;
  parts = 0;
  constructor(readonly limits: PackageLimits) {}
}

async function inflate(data: Uint8Array, limit: number, budget: Budget): Promise<Uint8Array> {
  const source = new ReadableStream<Uint8Array>({
    start(controller) {
      controller.enqueue(data);
      controller.close();
    },
  });
  const stream = source.pipeThrough(new DecompressionStream('deflate-raw') as unknown as ReadableWritablePair<Uint8Array, Uint8Array>);
  const reader = stream.getReader();
  const chunks: Uint8Array[] = [];
  let size = 0;
  try {
    for (;;) {
      const { done, value } = await reader.read();
      if (done) break;
      size += value.byteLength;
      budget.used += value.byteLength;
      if (size > limit) refuse(`a part inflates to more than ${limit} bytes`);
      if (budget.used > budget.limits.maxTotalBytes) refuse(`the parts inflate to more than ${budget.limits.maxTotalBytes} bytes`);
      chunks.push(value);
    }
  } catch (error) {
    void reader.cancel().catch(() => {});
    if (error instanceof PackageTextError) throw error;
    refuse('a part of the package cannot be inflated');
  }
  const out = new Uint8Array(size);
  let offset = 0;
  for (const chunk of chunks) {
    out.set(chunk, offset);
    offset += chunk.byteLength;
  }
  return out;
}

async function readPart(bytes: Uint8Array, entry: Entry, budget: Budget): Promise<string> {
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  const local = entry.localOffset;
  if (local + 30 > bytes.byteLength || u32(view, local) !== 0x04034b50) refuse(`the entry ${entry.name} is damaged`);
  const dataAt = local + 30 + u16(view, local + 26) + u16(view, local + 28);
  if (dataAt + entry.compressedSize > bytes.byteLength) refuse(`the entry ${entry.name} lies outside the package`);
  const data = bytes.subarray(dataAt, dataAt + entry.compressedSize);
  const limit = budget.limits.maxPartBytes;
  let raw: Uint8Array;
  if (entry.method === 0) {
    if (data.byteLength > limit) refuse(`a part holds more than ${limit} bytes`);
    budget.used += data.byteLength;
    if (budget.used > budget.limits.maxTotalBytes) refuse(`the parts inflate to more than ${budget.limits.maxTotalBytes} bytes`);
    raw = data;
  } else if (entry.method === 8) {
    raw = await inflate(data, limit, budget);
  } else {
    refuse(`the entry ${entry.name} uses an unknown compression`);
  }
  return decodeXml(raw);
}

function decodeXml(raw: Uint8Array): string {
  if (raw.length >= 2 && raw[0] === 0xff && raw[1] === 0xfe) return new TextDecoder('utf-16le').decode(raw);
  if (raw.length >= 2 && raw[0] === 0xfe && raw[1] === 0xff) return new TextDecoder('utf-16be').decode(raw);
  return new TextDecoder('utf-8').decode(raw);
}

// ---------------------------------------------------------------- the XML layer

const ENTITIES: Record<string, string> = { lt: '<', gt: '>', amp: '&', quot: '"', apos: "'" };

function decodeEntities(text: string): string {
  if (text.indexOf('&') < 0) return text;
  return text.replace(/&(#x[0-9a-fA-F]{1,6}|#[0-9]{1,7}|[a-zA-Z]{2,4});/g, (whole, name: string) => {
    if (name[0] === '#') {
      const code = name[1] === 'x' || name[1] === 'X' ? parseInt(name.slice(2), 16) : parseInt(name.slice(1), 10);
      return code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : '';
    }
    return ENTITIES[name] ?? whole;
  });
}

// Fields whose result the writer computes again (page numbers): the engine
// writes them without their last shown result, which is no loss of the
// document's own text, so their results are left out on both sides.
const COMPUTED_FIELDS = new Set(['PAGE', 'NUMPAGES', 'SECTIONPAGES']);
// A hyperlink field is written back as a hyperlink element, its address kept
// in the relationships: its instruction is not text the writer must keep as
// an instruction. Its shown text is compared like any other.
const LINK_FIELDS = new Set(['HYPERLINK']);
const MAX_OPEN_FIELDS = 64;
const MAX_OPEN_COMMENT_RANGES = 64;
// Anchors only need to be long enough to be recognised in a removed stretch.
const MAX_ANCHOR = 4_096;
const fieldType = (instruction: string) => instruction.trim().split(/\s+/)[0]?.toUpperCase() ?? '';
const isComputedField = (instruction: string) => COMPUTED_FIELDS.has(fieldType(instruction));
const attribute = (tag: string, name: string) => new RegExp(`\\s${name}\\s*=\\s*["']([^"']*)["']`).exec(tag)?.[1];

/** The kinds of text a package holds beside its stories' runs; each is compared on its own. */
export type AttachedKind = 'instructions' | 'textBoxes' | 'comments';
export const ATTACHED_KINDS: readonly AttachedKind[] = ['instructions', 'textBoxes', 'comments'];

/**
 * One field instruction, text box or comment, white space left out. `anchors`
 * is the story text it stands in, as the engine's measured changes see it:
 * a field's shown result, the paragraph that holds a text box (or, for an
 * empty paragraph, the text before and after it), a comment's commented text
 * and the paragraph of its mark. An applied action that removed an anchor may
 * have taken the item with it.
 */
export interface AttachedText {
  kind: AttachedKind;
  text: string;
  anchors: string[];
}

/** The same white space `TextCounts` leaves out. */
const BLANKS = /[\u0000-\u0020\u00a0\u2000-\u200b\u2028\u2029\u3000]/g;
const NOT_BLANK = /[^\u0000-\u0020\u00a0\u2000-\u200b\u2028\u2029\u3000]/;

export const compact = (text: string): string => text.replace(BLANKS, '');

/** Text kept up to a bound, for anchors. */
class Capped {
  private parts: string[] = [];
  private length = 0;
  private compacted: string | null = null;
  push(text: string): void {
    if (this.length >= MAX_ANCHOR) return;
    this.compacted = null;
    const piece = text.length > MAX_ANCHOR - this.length ? text.slice(0, MAX_ANCHOR - this.length) : text;
    this.parts.push(piece);
    this.length += piece.length;
  }
  compact(): string {
    this.compacted ??= compact(this.parts.join(''));
    return this.compacted;
  }
  hasText(): boolean {
    return this.parts.some((part) => NOT_BLANK.test(part));
  }
}

interface OpenField {
  instruction: string;
  inResult: boolean;
  computed: boolean;
  result: Capped;
  /** The element depth of a `w:fldSimple`; -1 for a field of field characters. */
  simpleDepth: number;
}

/** What the reading of a package gathers besides the stories' text. */
export class AttachedReading {
  readonly items: AttachedText[] = [];
  /** By comment id: the anchors its commented text and its mark gave. */
  readonly commentAnchors = new Map<string, string[]>();
  private entries = 0;

  constructor(private readonly limits: PackageLimits) {}

  count(): void {
    this.entries += 1;
    if (this.entries > this.limits.maxAttached) refuse(`the package holds more than ${this.limits.maxAttached} fields, text boxes and comments`);
  }

  anchorsOf(id: string): string[] {
    let anchors = this.commentAnchors.get(id);
    if (!anchors) {
      this.count();
      anchors = [];
      this.commentAnchors.set(id, anchors);
    }
    return anchors;
  }
}

/**
 * The story text of one part: every `w:t` and `w:delText` (deleted text is
 * still the document's, and the engine holds it), in document order, one
 * element after another, text boxes left out. Alternate content is read once:
 * the fallback of an `mc:AlternateContent` repeats its choice, so it is
 * skipped; so are the results of page-number fields. Field instructions and
 * text boxes go to `attached`; in the comments part (`commentsPart`) each
 * comment's whole text is one item and the part has no story text.
 */
export function partText(xml: string, limits: PackageLimits = PACKAGE_LIMITS, attached = new AttachedReading(limits), commentsPart = false): string {
  const out: string[] = [];
  let depth = 0;
  let fallbackDepth = -1;
  let textDepth = -1;
  let instructionDepth = -1;
  const fields: OpenField[] = [];
  let unmatchedFields = 0;
  let computedOpen = 0;
  let boxDepth = -1;
  let box: string[] = [];
  let paragraphDepth = -1;
  let paragraph = new Capped();
  // Items of the open paragraph, and of empty paragraphs since the last text.
  let waiting: { anchors: string[] }[] = [];
  let afterEmpty: { anchors: string[] }[] = [];
  // The last paragraph with text; compacted only when an anchor needs it.
  let lastParagraph: Capped | null = null;
  const ranges: { id: string; text: Capped }[] = [];
  let openSimple = 0;
  let commentDepth = -1;
  let commentId = '';
  let comment: string[] = [];

  const skipping = () => fallbackDepth >= 0 || computedOpen > 0;
  const anchorLater = (holder: { anchors: string[] }) => {
    if (paragraphDepth >= 0) {
      waiting.push(holder);
      return;
    }
    if (lastParagraph) holder.anchors.push(lastParagraph.compact());
    afterEmpty.push(holder);
  };
  const endParagraph = () => {
    paragraphDepth = -1;
    const ended = paragraph;
    paragraph = new Capped();
    if (ended.hasText()) {
      if (waiting.length > 0 || afterEmpty.length > 0) {
        const text = ended.compact();
        for (const holder of waiting) holder.anchors.push(text);
        for (const holder of afterEmpty) holder.anchors.push(text);
        waiting = [];
        afterEmpty = [];
      }
      lastParagraph = ended;
    } else if (waiting.length > 0) {
      const before = lastParagraph?.compact();
      for (const holder of waiting) {
        if (before) holder.anchors.push(before);
        afterEmpty.push(holder);
      }
      waiting = [];
    }
  };
  const addItem = (kind: AttachedKind, text: string, anchor: string) => {
    const compacted = compact(text);
    if (!compacted) return;
    attached.count();
    const item: AttachedText = { kind, text: compacted, anchors: anchor ? [anchor] : [] };
    attached.items.push(item);
    if (!anchor) anchorLater(item);
  };
  const endField = (field: OpenField) => {
    if (field.computed) computedOpen -= 1;
    if (LINK_FIELDS.has(fieldType(field.instruction))) return;
    if (commentDepth >= 0) comment.push(field.instruction);
    else if (!commentsPart) addItem('instructions', field.instruction, field.result.compact());
  };
  const takeText = (text: string) => {
    if (textDepth >= 0) {
      if (skipping()) return;
      for (const field of fields) if (field.inResult) field.result.push(text);
      if (commentDepth >= 0) comment.push(text);
      else if (commentsPart) return;
      else if (boxDepth >= 0) box.push(text);
      else {
        out.push(text);
        if (paragraphDepth >= 0) paragraph.push(text);
        for (const range of ranges) range.text.push(text);
      }
    } else if (instructionDepth >= 0 && fields.length > 0 && !fields[fields.length - 1].inResult) {
      fields[fields.length - 1].instruction += text;
    }
  };
  const fieldChar = (type: string | undefined) => {
    if (type === 'begin') {
      if (fields.length >= MAX_OPEN_FIELDS) unmatchedFields += 1;
      else fields.push({ instruction: '', inResult: false, computed: false, result: new Capped(), simpleDepth: -1 });
    } else if (type === 'separate') {
      const top = fields[fields.length - 1];
      if (!top || unmatchedFields > 0 || top.inResult) return;
      top.inResult = true;
      top.computed = isComputedField(top.instruction);
      if (top.computed) computedOpen += 1;
    } else if (type === 'end') {
      if (unmatchedFields > 0) unmatchedFields -= 1;
      else if (fields.length > 0 && fields[fields.length - 1].simpleDepth < 0) endField(fields.pop()!);
    }
  };
  const simpleField = (tag: string, selfClosing: boolean) => {
    const instruction = decodeEntities(attribute(tag, 'w:instr') ?? '');
    const field: OpenField = { instruction, inResult: true, computed: false, result: new Capped(), simpleDepth: depth };
    if (selfClosing) endField(field);
    else if (fields.length < MAX_OPEN_FIELDS) {
      field.computed = isComputedField(instruction);
      if (field.computed) computedOpen += 1;
      fields.push(field);
      openSimple += 1;
    }
  };
  const closeSimpleField = () => {
    let at = fields.length - 1;
    while (at >= 0 && fields[at].simpleDepth !== depth) at -= 1;
    if (at < 0) return;
    // Fields begun inside it and never ended end with it.
    while (fields.length > at + 1) {
      const inner = fields.pop()!;
      if (inner.computed) computedOpen -= 1;
      if (inner.simpleDepth >= 0) openSimple -= 1;
    }
    openSimple -= 1;
    endField(fields.pop()!);
  };

  let at = 0;
  const length = xml.length;
  while (at < length) {
    const open = xml.indexOf('<', at);
    if (open < 0) break;
    if (open > at && (textDepth >= 0 || instructionDepth >= 0)) takeText(decodeEntities(xml.slice(at, open)));
    const second = xml.charCodeAt(open + 1);
    if (second === 0x21 /* ! */) {
      if (xml.startsWith('<!--', open)) {
        const close = xml.indexOf('-->', open + 4);
        at = close < 0 ? length : close + 3;
      } else if (xml.startsWith('<![CDATA[', open)) {
        const close = xml.indexOf(']]>', open + 9);
        const stop = close < 0 ? length : close;
        takeText(xml.slice(open + 9, stop));
        at = close < 0 ? length : close + 3;
      } else {
        // A document type declaration: its internal subset may hold '>' inside brackets.
        const bracket = xml.indexOf('[', open);
        const gt = xml.indexOf('>', open);
        if (bracket >= 0 && gt >= 0 && bracket < gt) {
          const close = xml.indexOf(']>', bracket);
          at = close < 0 ? length : close + 2;
        } else {
          at = gt < 0 ? length : gt + 1;
        }
      }
      continue;
    }
    if (second === 0x3f /* ? */) {
      const close = xml.indexOf('?>', open + 2);
      at = close < 0 ? length : close + 2;
      continue;
    }
    const close = tagEnd(xml, open + 1);
    if (close < 0) break;
    at = close + 1;
    if (second === 0x2f /* / */) {
      depth -= 1;
      if (depth < 0) refuse('the XML closes more elements than it opens');
      if (textDepth === depth) textDepth = -1;
      if (instructionDepth === depth) instructionDepth = -1;
      if (fallbackDepth === depth) fallbackDepth = -1;
      else if (fallbackDepth >= 0) continue;
      if (openSimple > 0) closeSimpleField();
      if (boxDepth === depth) {
        boxDepth = -1;
        if (!commentsPart) addItem('textBoxes', box.join(''), '');
        box = [];
      }
      if (paragraphDepth === depth) endParagraph();
      if (commentDepth === depth) {
        commentDepth = -1;
        const text = compact(comment.join(''));
        comment = [];
        if (text) {
          attached.count();
          attached.items.push({ kind: 'comments', text, anchors: attached.anchorsOf(commentId) });
        }
      }
      continue;
    }
    const selfClosing = xml.charCodeAt(close - 1) === 0x2f;
    if (fallbackDepth >= 0) {
      // Nothing inside a fallback is read; only its depth is followed.
      if (!selfClosing) depth += 1;
      if (depth > limits.maxDepth) refuse(`the XML nests deeper than ${limits.maxDepth} elements`);
      continue;
    }
    const name = tagName(xml, open + 1, close);
    switch (name) {
      case 'w:fldChar':
        fieldChar(attribute(xml.slice(open, close), 'w:fldCharType'));
        break;
      case 'w:fldSimple':
        simpleField(xml.slice(open, close), selfClosing);
        break;
      case 'w:commentRangeStart':
        if (!commentsPart && boxDepth < 0 && ranges.length < MAX_OPEN_COMMENT_RANGES) ranges.push({ id: attribute(xml.slice(open, close), 'w:id') ?? '', text: new Capped() });
        break;
      case 'w:commentRangeEnd': {
        const id = attribute(xml.slice(open, close), 'w:id') ?? '';
        const index = ranges.findIndex((range) => range.id === id);
        if (index >= 0) {
          const text = ranges[index].text.compact();
          ranges.splice(index, 1);
          if (text) attached.anchorsOf(id).push(text);
        }
        break;
      }
      case 'w:commentReference':
        if (!commentsPart) anchorLater({ anchors: attached.anchorsOf(attribute(xml.slice(open, close), 'w:id') ?? '') });
        break;
    }
    if (selfClosing) continue;
    if ((name === 'w:t' || name === 'w:delText') && textDepth < 0) textDepth = depth;
    else if ((name === 'w:instrText' || name === 'w:delInstrText') && instructionDepth < 0) instructionDepth = depth;
    else if (name === 'mc:Fallback') fallbackDepth = depth;
    else if (name === 'w:txbxContent' && boxDepth < 0) boxDepth = depth;
    else if (name === 'w:p' && paragraphDepth < 0 && boxDepth < 0 && !commentsPart) paragraphDepth = depth;
    else if (name === 'w:comment' && commentsPart && commentDepth < 0) {
      commentDepth = depth;
      commentId = attribute(xml.slice(open, close), 'w:id') ?? '';
    }
    depth += 1;
    if (depth > limits.maxDepth) refuse(`the XML nests deeper than ${limits.maxDepth} elements`);
  }
  // A part cut short still gives what it held.
  if (paragraphDepth >= 0) endParagraph();
  if (boxDepth >= 0 && !commentsPart) addItem('textBoxes', box.join(''), '');
  return out.join('');
}

function tagEnd(xml: string, from: number): number {
  // '>' may stand inside a quoted attribute value.
  let quote = 0;
  for (let i = from; i < xml.length; i += 1) {
    const c = xml.charCodeAt(i);
    if (quote) {
      if (c === quote) quote = 0;
    } else if (c === 0x22 || c === 0x27) {
      quote = c;
    } else if (c === 0x3e) {
      return i;
    }
  }
  return -1;
}

function tagName(xml: string, from: number, to: number): string {
  let end = from;
  while (end < to) {
    const c = xml.charCodeAt(end);
    if (c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d || c === 0x2f || c === 0x3e) break;
    end += 1;
  }
  return xml.slice(from, end);
}

// ---------------------------------------------------------------- relationships

interface Relationship {
  type: string;
  target: string;
  external: boolean;
}

function relationships(xml: string, limits: PackageLimits): Relationship[] {
  const found: Relationship[] = [];
  const pattern = /<(?:\w+:)?Relationship\b([^>]*)>/g;
  for (let match = pattern.exec(xml); match; match = pattern.exec(xml)) {
    const attrs = match[1];
    const value = (key: string) => decodeEntities(new RegExp(`\\b${key}\\s*=\\s*("([^"]*)"|'([^']*)')`).exec(attrs)?.slice(2).find((v) => v !== undefined) ?? '');
    found.push({ type: value('Type'), target: value('Target'), external: value('TargetMode').toLowerCase() === 'external' });
    if (found.length > limits.maxEntries) refuse('a relationship part lists too many relationships');
  }
  return found;
}

function resolveTarget(sourcePart: string, target: string): string {
  let path = target.split('#')[0];
  try {
    path = decodeURIComponent(path);
  } catch {
    // a malformed escape stays as written
  }
  const baseParts = path.startsWith('/') ? [] : sourcePart.split('/').slice(0, -1);
  for (const segment of path.split('/')) {
    if (segment === '' || segment === '.') continue;
    if (segment === '..') baseParts.pop();
    else baseParts.push(segment);
  }
  return baseParts.join('/');
}

function relsPartOf(part: string): string {
  const slash = part.lastIndexOf('/');
  return `${part.slice(0, slash + 1)}_rels/${part.slice(slash + 1)}.rels`;
}

const OFFICE_DOCUMENT = /\/officeDocument$/;
const STORY_TYPES = /\/(header|footer|footnotes|endnotes)$/;
const COMMENTS_TYPE = /\/comments$/;

/** What the save guard compares of a package. */
export interface PackageTextCounts {
  /** The stories' text: runs and deleted runs of the main part, headers, footers and notes. */
  counts: TextCounts;
  /** The text of each kind of attached item. */
  attached: Record<AttachedKind, TextCounts>;
  items: AttachedText[];
}

export interface PackageText extends PackageTextCounts {
  /** Each story part read, by its name, with its text. */
  parts: Map<string, string>;
}

/**
 * Reads the text of a Word package. Throws a `PackageTextError` when the bytes
 * are not a package this reader can vouch for (damaged, over a limit, or
 * without a main document part).
 */
export async function readPackageText(bytes: Uint8Array, limits: PackageLimits = PACKAGE_LIMITS): Promise<PackageText> {
  const entries = readDirectory(bytes, limits);
  const budget = new Budget(limits);
  const text = async (part: string): Promise<string | null> => {
    const entry = entries.get(partKey(part));
    if (!entry) return null;
    budget.parts += 1;
    if (budget.parts > limits.maxParts) refuse(`the package has more than ${limits.maxParts} story parts`);
    return readPart(bytes, entry, budget);
  };

  const rootRels = await text('_rels/.rels');
  const officeDocument = rootRels === null ? undefined : relationships(rootRels, limits).find((rel) => OFFICE_DOCUMENT.test(rel.type) && !rel.external);
  const main = officeDocument ? resolveTarget('', officeDocument.target) : 'word/document.xml';
  // The main part and its relationships inflate side by side.
  const mainRelsReading = text(relsPartOf(main));
  mainRelsReading.catch(() => {});
  const mainXml = await text(main);
  if (mainXml === null) refuse('the package has no main document part');

  const parts = new Map<string, string>();
  const counts = new TextCounts();
  const attached = new AttachedReading(limits);
  const take = (name: string, xml: string) => {
    const story = partText(xml, limits, attached);
    parts.set(name, story);
    counts.add(story);
  };
  take(main, mainXml);
  const mainRels = await mainRelsReading;
  // Comments are read after every story, whose marks anchor them.
  const commentParts: string[] = [];
  if (mainRels !== null) {
    const seen = new Set<string>([partKey(main)]);
    for (const rel of relationships(mainRels, limits)) {
      if (rel.external) continue;
      const isStory = STORY_TYPES.test(rel.type);
      if (!isStory && !COMMENTS_TYPE.test(rel.type)) continue;
      const name = resolveTarget(main, rel.target);
      if (seen.has(partKey(name))) continue;
      seen.add(partKey(name));
      if (!isStory) {
        commentParts.push(name);
        continue;
      }
      const xml = await text(name);
      if (xml !== null) take(name, xml);
    }
  }
  for (const name of commentParts) {
    const xml = await text(name);
    if (xml !== null) partText(xml, limits, attached, true);
  }
  const byKind: Record<AttachedKind, TextCounts> = { instructions: NO_TEXT, textBoxes: NO_TEXT, comments: NO_TEXT };
  for (const item of attached.items) {
    if (byKind[item.kind] === NO_TEXT) byKind[item.kind] = new TextCounts();
    byKind[item.kind].add(item.text);
  }
  return { parts, counts, attached: byKind, items: attached.items };
}
