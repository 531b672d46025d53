// Checks, before the engine sees a document, that its package can be read and
// holds the main document part. The engine itself answers an unreadable
// package by showing an empty document, which a later save would write over
// the file; the user must read that the file cannot be opened instead.
//
// Only the ZIP structure around that one part is examined: the central
// directory, the part's local header and its compressed data (inflated and
// thrown away, stopping at a bound). Everything is bounded by the buffer.
//
// Besides, no XML part of a package may declare a document type: the package
// format forbids it, word processors refuse such a file as damaged, and the
// engine fails on the entities it declares. Only each part's prolog, before
// its root element, is read for that; nothing a declaration names is fetched.

/** The part the engine reads the document body from. */
export const MAIN_DOCUMENT_PART = 'word/document.xml';

export const UNREADABLE_PACKAGE_MESSAGE = '无法打开这个文档：文件已损坏，找不到可读取的正文内容。';

/** Largest inflated main part accepted (a larger one is not a real document). */
const MAX_MAIN_PART_BYTES = 1024 * 1024 * 1024;
const EOCD_SIGNATURE = 0x06054b50;
const CENTRAL_SIGNATURE = 0x02014b50;
const LOCAL_SIGNATURE = 0x04034b50;
const EOCD_LENGTH = 22;
const MAX_COMMENT = 0xffff;

interface Entry {
  name: string;
  flags: number;
  method: number;
  compressedSize: number;
  localOffset: number;
}

function u16(bytes: Uint8Array, at: number): number {
  return bytes[at] | (bytes[at + 1] << 8);
}

function u32(bytes: Uint8Array, at: number): number {
  return (bytes[at] | (bytes[at + 1] << 8) | (bytes[at + 2] << 16) | (bytes[at + 3] << 24)) >>> 0;
}

function findEndOfDirectory(bytes: Uint8Array): number {
  const last = bytes.length - EOCD_LENGTH;
  const first = Math.max(0, last - MAX_COMMENT);
  for (let at = last; at >= first; at -= 1) {
    if (u32(bytes, at) === EOCD_SIGNATURE) return at;
  }
  return -1;
}

interface Directory {
  /** The first entry named as the main document part, null when absent. */
  main: Entry | null;
  /** Every entry whose part the engine reads as XML, in directory order. */
  xml: Entry[];
}

const XML_PART = /\.(xml|rels)$/i;

/** The directory's entries; 'zip64' for an archive that keeps them elsewhere; throws on a broken directory. */
function readDirectory(bytes: Uint8Array): Directory | 'zip64' {
  const end = findEndOfDirectory(bytes);
  if (end < 0) throw new Error('no end of central directory');
  const count = u16(bytes, end + 10);
  const size = u32(bytes, end + 12);
  const offset = u32(bytes, end + 16);
  // A ZIP64 archive keeps the real figures elsewhere; the engine decides on those.
  if (count === 0xffff || size === 0xffffffff || offset === 0xffffffff) return 'zip64';
  if (offset + size > end) throw new Error('central directory outside the file');
  const decoder = new TextDecoder('utf-8');
  // The whole directory must be sound: the engine's reader gives up on any broken entry.
  const directory: Directory = { main: null, xml: [] };
  let at = offset;
  for (let i = 0; i < count; i += 1) {
    if (at + 46 > end || u32(bytes, at) !== CENTRAL_SIGNATURE) throw new Error('broken central directory');
    const nameLength = u16(bytes, at + 28);
    const next = at + 46 + nameLength + u16(bytes, at + 30) + u16(bytes, at + 32);
    if (next > end) throw new Error('broken central directory');
    const name = decoder.decode(bytes.subarray(at + 46, at + 46 + nameLength));
    if (XML_PART.test(name)) {
      const entry = { name, flags: u16(bytes, at + 8), method: u16(bytes, at + 10), compressedSize: u32(bytes, at + 20), localOffset: u32(bytes, at + 42) };
      directory.xml.push(entry);
      // Of two entries with the name, the first counts, as for every ZIP reader.
      if (!directory.main && name === MAIN_DOCUMENT_PART) directory.main = entry;
    }
    at = next;
  }
  return directory;
}

/** The compressed data of an entry, or why it cannot be reached. */
function entryData(bytes: Uint8Array, entry: Entry): Uint8Array | string {
  const local = entry.localOffset;
  if (local + 30 > bytes.length || u32(bytes, local) !== LOCAL_SIGNATURE) return `${entry.name} has no local header`;
  const start = local + 30 + u16(bytes, local + 26) + u16(bytes, local + 28);
  const stop = start + entry.compressedSize;
  if (stop > bytes.length) return `${entry.name} is cut off`;
  return bytes.subarray(start, stop);
}

const canInflate = () => typeof DecompressionStream !== 'undefined' && typeof ReadableStream !== 'undefined';

/**
 * Inflates `data` chunk by chunk, handing each chunk to `look` until it
 * answers true (enough seen), and stops early then or past `limit` bytes.
 * Answers whether the data inflated as far as it was read.
 */
async function inflates(data: Uint8Array, limit = MAX_MAIN_PART_BYTES, look: (chunk: Uint8Array) => boolean = () => false): Promise<boolean> {
  if (!canInflate()) return true;
  let total = 0;
  try {
    const source = new ReadableStream<BufferSource>({
      start(controller) {
        controller.enqueue(data as Uint8Array<ArrayBuffer>);
        controller.close();
      },
    });
    const reader = source.pipeThrough(new DecompressionStream('deflate-raw')).getReader();
    for (;;) {
      const { done, value } = await reader.read();
      if (done) return true;
      total += value.byteLength;
      if (look(value)) {
        void reader.cancel().catch(() => {});
        return true;
      }
      if (total > limit) {
        void reader.cancel().catch(() => {});
        return false;
      }
    }
  } catch {
    return false;
  }
}

// The prolog is read this far at most; one longer than that is taken as declaring nothing.
const MAX_PROLOG_BYTES = 64 * 1024;
const PROLOGS_AT_ONCE = 16;
const MAX_PROLOG_PARTS = 1_000;

/**
 * Follows the start of one XML part, chunk by chunk, up to its root element:
 * `declares` is set when a document type declaration comes before it.
 */
class PrologReader {
  declares = false;
  private head = new Uint8Array(0);

  /** Takes the next chunk; true once the prolog has been read (or the bound is reached). */
  take(chunk: Uint8Array): boolean {
    const room = MAX_PROLOG_BYTES - this.head.length;
    const joined = new Uint8Array(this.head.length + Math.min(room, chunk.length));
    joined.set(this.head);
    joined.set(chunk.subarray(0, joined.length - this.head.length), this.head.length);
    this.head = joined;
    const seen = prologOf(this.head);
    if (seen === 'doctype') this.declares = true;
    return seen !== 'open' || this.head.length >= MAX_PROLOG_BYTES;
  }
}

function textOf(head: Uint8Array): string {
  const b0 = head[0];
  const b1 = head[1];
  // A byte-order mark, or the first '<' as UTF-16 without one.
  let encoding = 'utf-8';
  if ((b0 === 0xff && b1 === 0xfe) || (b0 === 0x3c && b1 === 0)) encoding = 'utf-16le';
  else if ((b0 === 0xfe && b1 === 0xff) || (b0 === 0 && b1 === 0x3c)) encoding = 'utf-16be';
  return new TextDecoder(encoding).decode(head);
}

/** What the prolog holds so far: a declaration, none (the root element or text came), or still open. */
function prologOf(head: Uint8Array): 'doctype' | 'none' | 'open' {
  const text = textOf(head);
  let at = 0;
  while (at < text.length) {
    const c = text.charCodeAt(at);
    if (c === 0x20 || c === 0x09 || c === 0x0a || c === 0x0d || c === 0xfeff) {
      at += 1;
      continue;
    }
    if (c !== 0x3c /* < */) return 'none';
    if (text.length - at < 9) return 'open';
    if (text.startsWith('<?', at)) {
      const close = text.indexOf('?>', at + 2);
      if (close < 0) return 'open';
      at = close + 2;
    } else if (text.startsWith('<!--', at)) {
      const close = text.indexOf('-->', at + 4);
      if (close < 0) return 'open';
      at = close + 3;
    } else {
      return text.startsWith('<!DOCTYPE', at) ? 'doctype' : 'none';
    }
  }
  return 'open';
}

/** Whether an XML part declares a document type; unreadable data is left to the other checks and the engine. */
async function declaresDocumentType(bytes: Uint8Array, entry: Entry): Promise<boolean> {
  if (entry.flags & 1) return false;
  const data = entryData(bytes, entry);
  if (typeof data === 'string') return false;
  const prolog = new PrologReader();
  if (entry.method === 0) prolog.take(data.subarray(0, MAX_PROLOG_BYTES));
  else if (entry.method === 8) await inflates(data, MAX_PROLOG_BYTES, (chunk) => prolog.take(chunk));
  return prolog.declares;
}

/**
 * Null when the package's main document part can be read and no XML part
 * declares a document type, otherwise why not (for the log; the user reads
 * `UNREADABLE_PACKAGE_MESSAGE`).
 */
export async function unreadablePackageReason(bytes: Uint8Array): Promise<string | null> {
  let directory: Directory | 'zip64';
  try {
    directory = readDirectory(bytes);
  } catch (error) {
    return (error as Error).message;
  }
  if (directory === 'zip64') return null;
  const entry = directory.main;
  if (!entry) return `no ${MAIN_DOCUMENT_PART} in the package`;
  if (entry.flags & 1) return `${MAIN_DOCUMENT_PART} is encrypted`;
  const data = entryData(bytes, entry);
  if (typeof data === 'string') return data;
  if (entry.method !== 0 && entry.method !== 8) return `${MAIN_DOCUMENT_PART} uses compression method ${entry.method}`;
  // The main part's prolog is read as the whole part inflates.
  const prolog = new PrologReader();
  let prologRead = false;
  const watch = (chunk: Uint8Array) => {
    if (!prologRead) prologRead = prolog.take(chunk);
    return false;
  };
  if (entry.method === 0) prolog.take(data.subarray(0, MAX_PROLOG_BYTES));
  else if (!(await inflates(data, MAX_MAIN_PART_BYTES, watch))) return `${MAIN_DOCUMENT_PART} cannot be inflated`;
  if (prolog.declares) return `${MAIN_DOCUMENT_PART} declares a document type`;
  // The other parts a few at a time (most of a part's reading is waiting on
  // its inflating stream), up to a bound past which the engine decides alone.
  const others = directory.xml.filter((part) => part !== entry).slice(0, MAX_PROLOG_PARTS);
  for (let at = 0; at < others.length; at += PROLOGS_AT_ONCE) {
    const batch = others.slice(at, at + PROLOGS_AT_ONCE);
    const declared = await Promise.all(batch.map((part) => declaresDocumentType(bytes, part)));
    const first = declared.indexOf(true);
    if (first >= 0) return `${batch[first].name} declares a document type`;
  }
  return null;
}
