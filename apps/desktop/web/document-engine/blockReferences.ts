// Naming the blocks of a document action again in the same document read
// anew. Every block an applied action made gets a new id each time the
// action is applied (and the engine names a block the file gives no id in
// the order it reads them): an action kept from before a reload may name
// blocks that no longer go by those ids. Kept with the action is where each
// block it names stood (its place among the document's blocks, its type,
// its text's fingerprint); in the document read again, and brought to the
// same state by the actions before it, the block at that place with that
// type and text is the same block. Where the place moved (the file as saved
// lays out a block more or fewer), the block that is as many blocks of that
// type and text from the start is taken, else the nearest one; where none
// is, the action cannot be named again and fails rather than change another
// block.

/** A block as the engine's block index lists it, in document order. */
export interface IndexedBlockEntry {
  node: { textContent?: string; attrs?: Record<string, unknown> | null };
  nodeType: string;
  nodeId: string;
}

/** Where one block an action names stood when it was applied. */
export interface BlockReference {
  id: string;
  index: number;
  nodeType: string;
  text: string;
  /** How many blocks of that type and text come before it. */
  occurrence: number;
}

// Bounds of the walk over an action (the contract caps an action far below).
const MAX_DEPTH = 32;
const MAX_VALUES = 20_000;
const MAX_REFERENCES = 1_000;

// Keys whose text values (or lists of texts) may name blocks: nodeId,
// blockId, tableId, blockIds and the like. An action's own id and a style's
// never do.
const NOT_BLOCK_KEYS = new Set(['actionId', 'styleId']);
const namesBlocks = (key: string) => !NOT_BLOCK_KEYS.has(key) && (key.endsWith('Id') || key.endsWith('Ids'));

/** Length and FNV-1a hash of a block's text: equal texts, equal fingerprints. */
export function textFingerprint(text: string): string {
  let hash = 0x811c9dc5;
  for (let i = 0; i < text.length; i += 1) {
    hash ^= text.charCodeAt(i);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return `${text.length}:${hash.toString(16).padStart(8, '0')}`;
}

/** Every text of `value` under a key that names blocks, once each, in the order met. */
function namedIds(value: unknown): string[] {
  const found = new Set<string>();
  let visited = 0;
  const walk = (node: unknown, depth: number, key: string | null) => {
    visited += 1;
    if (visited > MAX_VALUES || depth > MAX_DEPTH) throw new Error('ui.document block references: the action is too large to read.');
    if (typeof node === 'string') {
      if (key !== null && namesBlocks(key)) found.add(node);
      return;
    }
    if (Array.isArray(node)) {
      for (const item of node) walk(item, depth + 1, key);
      return;
    }
    if (node !== null && typeof node === 'object') {
      for (const [member, child] of Object.entries(node)) walk(child, depth + 1, member);
    }
  };
  walk(value, 0, null);
  return [...found];
}

function idsByBlock(blocks: readonly IndexedBlockEntry[]): Map<string, number> {
  const byId = new Map<string, number>();
  blocks.forEach((block, index) => {
    if (!byId.has(block.nodeId)) byId.set(block.nodeId, index);
    const alias = block.node.attrs?.sdBlockId;
    if (typeof alias === 'string' && alias && !byId.has(alias)) byId.set(alias, index);
  });
  return byId;
}

const textOf = (block: IndexedBlockEntry) => textFingerprint(block.node.textContent ?? '');

/** Where the blocks `action` names stand in `blocks` (the document before the action is applied). */
export function blockReferences(action: unknown, blocks: readonly IndexedBlockEntry[]): BlockReference[] {
  const ids = namedIds(action);
  if (ids.length === 0) return [];
  const byId = idsByBlock(blocks);
  const references: BlockReference[] = [];
  for (const id of ids) {
    const index = byId.get(id);
    if (index === undefined) continue;
    if (references.length >= MAX_REFERENCES) throw new Error('ui.document block references: the action names too many blocks.');
    const block = blocks[index];
    const text = textOf(block);
    let occurrence = 0;
    for (let i = 0; i < index; i += 1) if (blocks[i].nodeType === block.nodeType && textOf(blocks[i]) === text) occurrence += 1;
    references.push({ id, index, nodeType: block.nodeType, text, occurrence });
  }
  return references;
}

function isReference(value: unknown): value is BlockReference {
  const record = value as BlockReference;
  return (
    record !== null &&
    typeof record === 'object' &&
    typeof record.id === 'string' &&
    Number.isSafeInteger(record.index) &&
    record.index >= 0 &&
    typeof record.nodeType === 'string' &&
    typeof record.text === 'string' &&
    Number.isSafeInteger(record.occurrence) &&
    record.occurrence >= 0
  );
}

/**
 * The block of `blocks` that `reference` names: the same place; else the one
 * with as many like it before it; else the nearest of its type and text.
 */
function find(reference: BlockReference, blocks: readonly IndexedBlockEntry[]): IndexedBlockEntry | null {
  const same = (block: IndexedBlockEntry | undefined) => block !== undefined && block.nodeType === reference.nodeType && textOf(block) === reference.text;
  if (same(blocks[reference.index])) return blocks[reference.index];
  let best: IndexedBlockEntry | null = null;
  let distance = Infinity;
  let seen = 0;
  for (let index = 0; index < blocks.length; index += 1) {
    const block = blocks[index];
    if (block.nodeType !== reference.nodeType || !same(block)) continue;
    if (seen === reference.occurrence) return block;
    seen += 1;
    if (Math.abs(index - reference.index) >= distance) continue;
    best = block;
    distance = Math.abs(index - reference.index);
  }
  return best;
}

/**
 * A copy of `action` whose block ids are those the referenced blocks have
 * in `blocks` now, expecting `revision`. Throws when a referenced block is
 * not found or the references are not references.
 */
export function retargetAction(action: unknown, references: unknown, blocks: readonly IndexedBlockEntry[], revision: string): unknown {
  if (action === null || typeof action !== 'object' || Array.isArray(action)) throw new Error('ui.document retarget: the action is not a record.');
  if (!Array.isArray(references) || references.length > MAX_REFERENCES || !references.every(isReference)) {
    throw new Error('ui.document retarget: the block references are invalid.');
  }
  const renamed = new Map<string, string>();
  for (const reference of references) {
    const block = find(reference, blocks);
    if (!block) throw new Error(`ui.document retarget: the ${reference.nodeType} block the action names is no longer in the document.`);
    renamed.set(reference.id, block.nodeId);
  }
  namedIds(action);  // bounds the copy below as the walk bounds itself
  const copy = (node: unknown, key: string | null): unknown => {
    if (typeof node === 'string') return key !== null && namesBlocks(key) ? (renamed.get(node) ?? node) : node;
    if (Array.isArray(node)) return node.map((item) => copy(item, key));
    if (node !== null && typeof node === 'object') {
      const out: Record<string, unknown> = {};
      for (const [member, child] of Object.entries(node)) out[member] = copy(child, member);
      return out;
    }
    return node;
  };
  const retargeted = copy(action, null) as Record<string, unknown>;
  retargeted.expectedRevision = revision;
  return retargeted;
}
