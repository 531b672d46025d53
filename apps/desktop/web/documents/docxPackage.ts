// Checks, before the engine sees a document, that its package can be read and
// holds the main document part. The engine itself answers an unreadable
// package by showing an empty document, which a later save would write over
// the file; the user must read that the file cannot be opened instead.
//
// Only the ZIP structure around that one part is examined: the central
// directory, the part's local header and its compressed data (inflated and
// thrown away, stopping at a bound). Everything is bounded by the buffer.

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

/** The central-directory entry named `wanted`, null when absent; throws on a broken directory. */
function findEntry(bytes: Uint8Array, wanted: string): Entry | 'zip64' | null {
  const end = findEndOfDirectory(bytes);
  if (end < 0) throw new Error('no end of central directory');
  const count = u16(bytes, end + 10);
  const size = u32(bytes, end + 12);
  const offset = u32(bytes, end + 16);
  // A ZIP64 archive keeps the real figures elsewhere; the engine decides on those.
  if (count === 0xffff || size === 0xffffffff || offset === 0xffffffff) return 'zip64';
  if (offset + size > end) throw new Error('central directory outside the file');
  const name = new TextEncoder().encode(wanted);
  // The whole directory must be sound: the engine's reader gives up on any broken entry.
  let found: Entry | null = null;
  let at = offset;
  for (let i = 0; i < count; i += 1) {
    if (at + 46 > end || u32(bytes, at) !== CENTRAL_SIGNATURE) throw new Error('broken central directory');
    const nameLength = u16(bytes, at + 28);
    const next = at + 46 + nameLength + u16(bytes, at + 30) + u16(bytes, at + 32);
    if (next > end) throw new Error('broken central directory');
    if (!found && nameLength === name.length && name.every((b, k) => bytes[at + 46 + k] === b)) {
      found = { flags: u16(bytes, at + 8), method: u16(bytes, at + 10), compressedSize: u32(bytes, at + 20), localOffset: u32(bytes, at + 42) };
    }
    at = next;
  }
  return found;
}

async function inflates(data: Uint8Array): Promise<boolean> {
  if (typeof DecompressionStream === 'undefined' || typeof ReadableStream === 'undefined') return true;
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
      if (total > MAX_MAIN_PART_BYTES) {
        void reader.cancel();
        return false;
      }
    }
  } catch {
    return false;
  }
}

/**
 * Null when the package's main document part can be read, otherwise why not
 * (for the log; the user reads `UNREADABLE_PACKAGE_MESSAGE`).
 */
export async function unreadablePackageReason(bytes: Uint8Array): Promise<string | null> {
  let entry: Entry | 'zip64' | null;
  try {
    entry = findEntry(bytes, MAIN_DOCUMENT_PART);
  } catch (error) {
    return (error as Error).message;
  }
  if (entry === 'zip64') return null;
  if (!entry) return `no ${MAIN_DOCUMENT_PART} in the package`;
  if (entry.flags & 1) return `${MAIN_DOCUMENT_PART} is encrypted`;
  const local = entry.localOffset;
  if (local + 30 > bytes.length || u32(bytes, local) !== LOCAL_SIGNATURE) return `${MAIN_DOCUMENT_PART} has no local header`;
  const start = local + 30 + u16(bytes, local + 26) + u16(bytes, local + 28);
  const stop = start + entry.compressedSize;
  if (stop > bytes.length) return `${MAIN_DOCUMENT_PART} is cut off`;
  if (entry.method === 0) return null;
  if (entry.method !== 8) return `${MAIN_DOCUMENT_PART} uses compression method ${entry.method}`;
  return (await inflates(bytes.subarray(start, stop))) ? null : `${MAIN_DOCUMENT_PART} cannot be inflated`;
}
