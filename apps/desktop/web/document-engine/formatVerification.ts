// Verification of a whole-body font change in the document model itself.
// The Document API's receipt only says that the step ran; a target built from
// the wrong extent (an inline object counts one position but no extracted
// character) leaves a few characters in the old font while reporting success.
// So after a whole-body `format.apply` that asks for a family or a size,
// every text node and every run of the body is read back, slot by slot.

/** What the walk needs of the engine's document model (ProseMirror-like). */
export interface ModelNode {
  type?: { name?: string };
  text?: string;
  textContent?: string;
  marks?: readonly { type?: { name?: string }; attrs?: Record<string, unknown> }[];
  attrs?: Record<string, unknown>;
  descendants?(visit: (node: ModelNode, pos: number, parent: ModelNode | null) => boolean | void): void;
}

const DIRECT_SLOTS = ['ascii', 'hAnsi', 'eastAsia', 'cs'] as const;
type DirectSlot = (typeof DIRECT_SLOTS)[number];
// The patch names the last theme slot "csTheme"; the run property it lands in is "cstheme".
const THEME_PATCH_NAME: Record<DirectSlot, string> = { ascii: 'asciiTheme', hAnsi: 'hAnsiTheme', eastAsia: 'eastAsiaTheme', cs: 'csTheme' };
const THEME_PROPERTY_NAME: Record<DirectSlot, string> = { ascii: 'asciiTheme', hAnsi: 'hAnsiTheme', eastAsia: 'eastAsiaTheme', cs: 'cstheme' };

/** A requested slot: a family (its trimmed text) or empty (null). */
type Requested = Map<string, string | null>;

type Rec = Record<string, unknown>;
const isRecord = (value: unknown): value is Rec => value !== null && typeof value === 'object' && !Array.isArray(value);
const blank = (value: string) => value.trim().length === 0;

/** The family's comparison form: before the first comma, trimmed, one pair of quotes off, lower case; null for none. */
export function familyKey(value: unknown): string | null {
  if (typeof value !== 'string') return null;
  let text = value.split(',')[0].trim();
  const first = text[0];
  if (text.length >= 2 && (first === '"' || first === "'") && text[text.length - 1] === first) text = text.slice(1, -1).trim();
  const key = text.toLowerCase();
  return key.length > 0 ? key : null;
}

const FONT_PATCH = 'ui.document whole-body font verification received an invalid font patch.';

function slotValue(value: unknown): string | null {
  if (value === null) return null;
  if (typeof value === 'string' && !blank(value)) return value.trim();
  throw new Error(FONT_PATCH);
}

export interface FormatRequest {
  /** Keyed by run-property name: the four direct slots and the four theme slots. */
  slots: Requested;
  /** True when the family came through `inline.fontFamily` (text marks are compared for every slot; otherwise for the slots asked for, as the text shows them). */
  byFamily: boolean;
  size: number | null;
}

/** Reads what a whole-body format patch asks of fonts; null when it asks nothing the verification checks. */
export function formatRequest(inline: unknown): FormatRequest | null {
  if (!isRecord(inline)) return null;
  const slots: Requested = new Map();
  let byFamily = false;
  const family = inline.fontFamily;
  if (typeof family === 'string' && !blank(family)) {
    byFamily = true;
    for (const slot of DIRECT_SLOTS) {
      slots.set(slot, family.trim());
      slots.set(THEME_PROPERTY_NAME[slot], null);
    }
  }
  const rFonts = inline.rFonts;
  if (isRecord(rFonts)) {
    for (const slot of DIRECT_SLOTS) {
      if (Object.prototype.hasOwnProperty.call(rFonts, slot) && rFonts[slot] !== undefined) slots.set(slot, slotValue(rFonts[slot]));
      const themeName = THEME_PATCH_NAME[slot];
      if (Object.prototype.hasOwnProperty.call(rFonts, themeName) && rFonts[themeName] !== undefined) {
        slots.set(THEME_PROPERTY_NAME[slot], slotValue(rFonts[themeName]));
      }
      if (typeof slots.get(slot) === 'string') slots.set(THEME_PROPERTY_NAME[slot], null);
    }
  }
  let size: number | null = null;
  if (inline.fontSize !== undefined && inline.fontSize !== null) {
    const requested = inline.fontSize;
    if (typeof requested !== 'number' || !Number.isFinite(requested) || requested <= 0) {
      throw new Error('ui.document whole-body format verification received an invalid font-size patch.');
    }
    size = requested;
  }
  if (slots.size === 0 && size === null) return null;
  return { slots, byFamily, size };
}

function sizeOf(value: unknown): number | null {
  if (typeof value === 'number') return Number.isFinite(value) ? value : null;
  if (typeof value !== 'string') return null;
  const text = value.trim().replace(/pt$/i, '');
  if (text.trim().length === 0) return null;
  const parsed = Number(text);
  return Number.isFinite(parsed) ? parsed : null;
}

function markFamily(attrs: Rec | undefined, slot: DirectSlot): unknown {
  if (!attrs) return undefined;
  if (slot === 'eastAsia') return attrs.eastAsiaFontFamily ?? attrs.fontFamily;
  if (slot === 'cs') return attrs.csFontFamily ?? attrs.fontFamily;
  return attrs.fontFamily;
}

// Text with East Asian characters shows its run's East Asian font as its
// family, as the engine reads a run (unless its marks keep that font apart);
// other text shows the Latin font, with the East Asian and complex-script
// fonts beside it. The second Latin slot has no mark of its own.
const EAST_ASIAN_TEXT = /[\u1100-\u11FF\u2E80-\u2EFF\u2F00-\u2FDF\u3040-\u30FF\u3100-\u312F\u3130-\u318F\u31A0-\u31BF\u3400-\u4DBF\u4E00-\u9FFF\uA960-\uA97F\uAC00-\uD7AF\uF900-\uFAFF\uFF00-\uFFEF]/u;

/** The slots of a font-slot patch a text node's marks show: the ones asked for, as the text reads them. */
function markedSlots(slots: readonly DirectSlot[], text: string): DirectSlot[] {
  if (EAST_ASIAN_TEXT.test(text)) return slots.filter((slot) => slot === 'eastAsia');
  return slots.filter((slot) => slot !== 'hAnsi');
}

export interface FormatAudit {
  textNodes: number;
  runs: number;
  textFontMisses: number;
  runFontMisses: number;
  textSizeMisses: number;
}

/**
 * Walks the body once and counts what still resolves to another font or size.
 * A run counts by the text it holds: a run of a break, a tab or an image alone
 * shows no text in any font, and the engine keeps no font record for it. Text
 * inside a tracked deletion is left out, as the format step leaves it: it is
 * no longer the document's text, only the record of what was removed.
 */
export function auditBody(root: ModelNode, request: FormatRequest): FormatAudit {
  const audit: FormatAudit = { textNodes: 0, runs: 0, textFontMisses: 0, runFontMisses: 0, textSizeMisses: 0 };
  const familySlots = DIRECT_SLOTS.filter((slot) => typeof request.slots.get(slot) === 'string');
  const runsSeen = new Set<ModelNode>();
  root.descendants!((node, _pos, parent) => {
    if (node.type?.name !== 'text' || typeof node.text !== 'string' || node.text.length === 0) return true;
    if (node.marks?.some((candidate) => candidate?.type?.name === TRACKED_DELETION)) return true;
    audit.textNodes += 1;
    const mark = node.marks?.find((candidate) => candidate?.type?.name === 'textStyle');
    const attrs = mark?.attrs;
    const textSlots = request.byFamily ? familySlots : markedSlots(familySlots, node.text);
    if (textSlots.some((slot) => familyKey(markFamily(attrs, slot)) !== familyKey(request.slots.get(slot)))) {
      audit.textFontMisses += 1;
    }
    if (request.size !== null) {
      const size = sizeOf(attrs?.fontSize);
      if (size === null || Math.abs(size - request.size) > 0.001) audit.textSizeMisses += 1;
    }
    if (parent?.type?.name === 'run' && !runsSeen.has(parent)) {
      runsSeen.add(parent);
      audit.runs += 1;
      if (request.slots.size > 0 && !runFontsMatch(parent, request)) audit.runFontMisses += 1;
    }
    return true;
  });
  return audit;
}

const TRACKED_DELETION = 'trackDelete';

function runFontsMatch(run: ModelNode, request: FormatRequest): boolean {
  const fonts = (run.attrs?.runProperties as Rec | undefined)?.fontFamily;
  if (!isRecord(fonts)) return false;
  for (const [slot, wanted] of request.slots) {
    const held = fonts[slot];
    if (wanted === null ? !(held === undefined || held === null || held === '') : familyKey(held) !== familyKey(wanted)) return false;
  }
  return true;
}

/**
 * Runs the verification for an action whose one mutation is a whole-body
 * `format.apply`; any other action passes untouched. Throws the failure text.
 */
export function verifyWholeBodyFormat(operations: readonly Rec[], model: () => ModelNode | undefined): void {
  const wholeBody = operations.find((operation) => operation.op === 'format.apply' && isRecord(operation.target) && operation.target.kind === 'document');
  if (!wholeBody) return;
  const request = formatRequest((wholeBody.args as Rec | undefined)?.inline);
  if (!request) return;
  const root = model();
  if (!root || typeof root.descendants !== 'function') throw new Error('ui.document whole-body format verification requires the active document model.');
  const audit = auditBody(root, request);
  if (audit.textNodes === 0 || audit.runs === 0) throw new Error('ui.document whole-body format verification found no auditable body text runs.');
  if (audit.textFontMisses + audit.runFontMisses + audit.textSizeMisses > 0) {
    throw new Error(
      `ui.document whole-body format verification failed: ${audit.textFontMisses} text nodes and ${audit.runFontMisses} runs still resolve to another font; ${audit.textSizeMisses} text nodes still resolve to another font size.`,
    );
  }
}
