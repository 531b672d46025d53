// The host's refusals for a chat request, mirrored on the page so that what the
// assistant assembles is never refused as a whole. The host counts characters as
// Unicode scalar values and sizes as UTF-8 bytes; the page measures characters
// as UTF-16 length, which is never smaller than the scalar count, so a text the
// page lets through is always within the host's limit.

/** Characters of one message's text (the host refuses the whole request above it). */
export const HOST_MAX_MESSAGE_CHARACTERS = 80_000;
/** Characters of every message's text together, tool-call arguments included. */
export const HOST_MAX_TOTAL_TEXT_CHARACTERS = 500_000;
/** Messages of one request. */
export const HOST_MAX_MESSAGES = 64;
/** Tool calls one assistant message may echo. */
export const HOST_MAX_TOOL_CALLS_PER_MESSAGE = 16;
/** Images of one request, across every message. */
export const HOST_MAX_IMAGES = 4;
/** Tools of one request. */
export const HOST_MAX_TOOLS = 16;
/** Characters of one tool's description. */
export const HOST_MAX_TOOL_DESCRIPTION_CHARACTERS = 2_000;
/** UTF-8 bytes of one tool's parameter schema written as compact JSON. */
export const HOST_MAX_TOOL_PARAMETERS_BYTES = 131_072;
/** UTF-8 bytes of every tool's parameter schema together. */
export const HOST_MAX_TOTAL_TOOL_PARAMETERS_BYTES = 524_288;
/** The largest `maxTokens` the host accepts ("AI 输出长度参数无效。" above it). */
export const HOST_MAX_OUTPUT_TOKENS = 100_000;
/** Characters of a knowledge-base query after trimming. */
export const HOST_MAX_KNOWLEDGE_QUERY_CHARACTERS = 2_000;

// Character allowances that go beside the token budget: a token allowance alone
// lets through far more characters than one message may hold (a 24,000-token
// read is about 89,500 characters of English).
/** The document evidence of the turn context. */
export const EVIDENCE_CHARACTER_LIMIT = 32_000;
/** The active object (selection, table, formula …) of the turn context. */
export const ACTIVE_OBJECT_CHARACTER_LIMIT = 16_000;
/** The knowledge-base block of the system prompt. */
export const KNOWLEDGE_BLOCK_CHARACTER_LIMIT = 8_000;
/** The query sent to the knowledge search. */
export const KNOWLEDGE_QUERY_CHARACTER_LIMIT = HOST_MAX_KNOWLEDGE_QUERY_CHARACTERS;
/** One read-tool result message, as the serialised JSON the host counts. */
export const READ_TOOL_MESSAGE_CHARACTER_LIMIT = 40_000;

/** UTF-8 length of a text, as the host measures sizes. A lone surrogate counts as U+FFFD. */
export function utf8ByteLength(text: string): number {
  let bytes = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit < 0x80) bytes += 1;
    else if (unit < 0x800) bytes += 2;
    else if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        bytes += 4;
        i += 1;
      } else bytes += 3;
    } else bytes += 3;
  }
  return bytes;
}

/** Whether a text holds a surrogate without its partner (the host's JSON reader refuses its escape). */
export function hasLoneSurrogate(text: string): boolean {
  return /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/.test(text);
}

/** The text with every lone surrogate replaced by U+FFFD. */
export function wellFormedText(text: string): string {
  return hasLoneSurrogate(text) ? text.replace(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/g, '\ufffd') : text;
}

/** The longest prefix of at most `units` UTF-16 units that does not split a surrogate pair. */
export function prefixWithinUnits(text: string, units: number): string {
  if (text.length <= units) return text;
  let end = Math.max(0, Math.floor(units));
  if (end > 0) {
    const last = text.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end -= 1;
  }
  return text.slice(0, end);
}

/** Length in Unicode scalar values, as the host counts characters (a lone surrogate counts as one). */
export function scalarLength(text: string): number {
  let count = 0;
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i += 1;
    }
    count += 1;
  }
  return count;
}

/** A tool name the host accepts in an echoed call: 1 to 64 ASCII letters, digits, "_" or "-", after trimming. */
export function isHostToolName(name: string): boolean {
  return /^[A-Za-z0-9_-]{1,64}$/.test(name.trim());
}

// White space as the host trims it and refuses it inside an id: the Unicode
// White_Space set. U+FEFF is not in it, though JavaScript's trim() and \s
// take it: an id ending in U+FEFF, or in U+FEFF beside a space, would pass
// a check made with them and be refused by the host once the tool had run.
const WHITE_SPACE = '\\u0009-\\u000d\\u0020\\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000';
const WHITE_SPACE_AT_ENDS = new RegExp(`^[${WHITE_SPACE}]+|[${WHITE_SPACE}]+$`, 'gu');
const REFUSED_IN_ID = new RegExp(`[${WHITE_SPACE}\\u0000-\\u001f\\u007f-\\u009f]`, 'u');

/** `text` without Unicode white space at either end, as the host trims. */
export function trimHostWhiteSpace(text: string): string {
  return text.replace(WHITE_SPACE_AT_ENDS, '');
}

/** A tool-call id the host accepts, by the host's own rule: trimmed of white space, 1 to 200 characters, no white space or control character. */
export function isHostToolCallId(id: string): boolean {
  const trimmed = trimHostWhiteSpace(id);
  return trimmed !== '' && scalarLength(trimmed) <= 200 && !REFUSED_IN_ID.test(trimmed);
}

/**
 * The names a tool name may stand for, as a model slips: itself with "." made
 * "_", and the same after taking off each dotted prefix ("functions."). The
 * controller counts a call whose name folds to a change tool's as a write
 * attempt, though it cannot run under that name.
 */
export function foldedToolNames(name: string): string[] {
  const trimmed = name.trim();
  const folds = [trimmed.replace(/\./g, '_')];
  for (let at = trimmed.indexOf('.'); at >= 0; at = trimmed.indexOf('.', at + 1)) folds.push(trimmed.slice(at + 1).replace(/\./g, '_'));
  return folds;
}

/** No tool's name starts with it, so a stand-in never passes for a tool the model may call. */
const STAND_IN_PREFIX = 'invalid_tool_';

/**
 * The name an echoed call carries: the model's own, trimmed, when the host
 * accepts it; else a stand-in made of its allowed characters behind a prefix
 * no tool has ("document.search" must not come back as the real
 * "document_search"). The tool reply still names what the model asked for,
 * so the repair round can tell it.
 */
export function hostSafeToolName(name: string): string {
  const trimmed = name.trim();
  if (isHostToolName(trimmed)) return trimmed;
  if (trimmed === '') return 'unnamed_tool';
  return `${STAND_IN_PREFIX}${trimmed.replace(/[^A-Za-z0-9_-]/g, '_')}`.slice(0, 64);
}
