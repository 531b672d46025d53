// The text a Word package holds, read straight from its bytes: every text run
// of the main document, its headers, footers, footnotes and endnotes. The save
// guard compares what an export holds with what the file held, so this reader
// must not depend on the engine that wrote the export.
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
  /** Parts read through relationships (headers, footers, notes). */
  maxParts: number;
}

export const PACKAGE_LIMITS: PackageLimits = {
  maxEntries: 20_000,
  maxPartBytes: 256 * 1024 * 1024,
  maxTotalBytes: 512 * 1024 * 1024,
  maxDepth: 2_048,
  maxParts: 2_000,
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
export function missingText(original: TextCounts, exported: TextCounts, changes: readonly TextChange[] = []): MissingText {
  const expected = new TextCounts();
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
const MAX_OPEN_FIELDS = 64;
const isComputedField = (instruction: string) => COMPUTED_FIELDS.has(instruction.trim().split(/\s+/)[0]?.toUpperCase() ?? '');
const attribute = (tag: string, name: string) => new RegExp(`\\s${name}\\s*=\\s*["']([^"']*)["']`).exec(tag)?.[1];

interface OpenField {
  instruction: string;
  inResult: boolean;
  computed: boolean;
}

/**
 * The text of every `w:t` of one part, in document order, one element after
 * another. Alternate content is read once: the fallback of an `mc:AlternateContent`
 * repeats its choice, so it is skipped; so are the results of page-number fields.
 */
export function partText(xml: string, limits: PackageLimits = PACKAGE_LIMITS): string {
  const out: string[] = [];
  let depth = 0;
  let fallbackDepth = -1;
  let simpleFieldDepth = -1;
  let textDepth = -1;
  let instructionDepth = -1;
  const fields: OpenField[] = [];
  let unmatchedFields = 0;
  let computedOpen = 0;
  const skipping = () => fallbackDepth >= 0 || simpleFieldDepth >= 0 || computedOpen > 0;
  const takeText = (text: string) => {
    if (textDepth >= 0 && !skipping()) out.push(text);
    else if (instructionDepth >= 0 && fields.length > 0 && !fields[fields.length - 1].inResult) fields[fields.length - 1].instruction += text;
  };
  const fieldChar = (type: string | undefined) => {
    if (type === 'begin') {
      if (fields.length >= MAX_OPEN_FIELDS) unmatchedFields += 1;
      else fields.push({ instruction: '', inResult: false, computed: false });
    } else if (type === 'separate') {
      const top = fields[fields.length - 1];
      if (!top || unmatchedFields > 0 || top.inResult) return;
      top.inResult = true;
      top.computed = isComputedField(top.instruction);
      if (top.computed) computedOpen += 1;
    } else if (type === 'end') {
      if (unmatchedFields > 0) unmatchedFields -= 1;
      else if (fields.pop()?.computed) computedOpen -= 1;
    }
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
      if (simpleFieldDepth === depth) simpleFieldDepth = -1;
      continue;
    }
    const name = tagName(xml, open + 1, close);
    if (name === 'w:fldChar') fieldChar(attribute(xml.slice(open, close), 'w:fldCharType'));
    const selfClosing = xml.charCodeAt(close - 1) === 0x2f;
    if (selfClosing) continue;
    if (name === 'w:t' && textDepth < 0) textDepth = depth;
    else if (name === 'w:instrText' && instructionDepth < 0) instructionDepth = depth;
    else if (name === 'mc:Fallback' && fallbackDepth < 0) fallbackDepth = depth;
    else if (name === 'w:fldSimple' && simpleFieldDepth < 0 && isComputedField(decodeEntities(attribute(xml.slice(open, close), 'w:instr') ?? ''))) simpleFieldDepth = depth;
    depth += 1;
    if (depth > limits.maxDepth) refuse(`the XML nests deeper than ${limits.maxDepth} elements`);
  }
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

export interface PackageText {
  /** Each story part read, by its name, with its text. */
  parts: Map<string, string>;
  counts: TextCounts;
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
  const mainXml = await text(main);
  if (mainXml === null) refuse('the package has no main document part');

  const parts = new Map<string, string>();
  const counts = new TextCounts();
  const take = (name: string, xml: string) => {
    const story = partText(xml, limits);
    parts.set(name, story);
    counts.add(story);
  };
  take(main, mainXml);
  const mainRels = await text(relsPartOf(main));
  if (mainRels !== null) {
    const seen = new Set<string>([partKey(main)]);
    for (const rel of relationships(mainRels, limits)) {
      if (rel.external || !STORY_TYPES.test(rel.type)) continue;
      const name = resolveTarget(main, rel.target);
      if (seen.has(partKey(name))) continue;
      seen.add(partKey(name));
      const xml = await text(name);
      if (xml !== null) take(name, xml);
    }
  }
  return { parts, counts };
}
