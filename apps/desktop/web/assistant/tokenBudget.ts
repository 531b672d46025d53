// One cheap, deterministic length estimate for everything that goes into a chat
// request, the cut to an allowance, and the per-request division of the model's
// context window. Pure functions; they run on the page thread.
import { HOST_MAX_OUTPUT_TOKENS } from './hostLimits';

export interface TruncationResult {
  text: string;
  estimatedTokens: number;
  partial: boolean;
}

export interface TokenBudget {
  modelContextWindow: number;
  outputTokens: number;
  promptTokens: number;
  fixedPromptReserveTokens: number;
  activeTargetTokens: number;
  initialDocumentTokens: number;
  recentConversationTokens: number;
  rollingSummaryTokens: number;
  actionLedgerTokens: number;
  knowledgeTokens: number;
  documentReadTokens: number;
  knowledgeQueryTokens: number;
}

/** The fields of a model definition the budget reads; each may be absent or null. */
export interface BudgetModel {
  contextWindow?: number | null;
  defaultMaxTokens?: number | null;
  hardMaxTokens?: number | null;
}

export const DEFAULT_TRUNCATION_MARKER = '\n…（内容已按本轮上下文预算截断，可继续使用文档读取工具获取）';

function isCjk(cp: number): boolean {
  return (
    (cp >= 0x2e80 && cp <= 0x2eff) ||
    (cp >= 0x3000 && cp <= 0x303f) ||
    (cp >= 0x3040 && cp <= 0x30ff) ||
    (cp >= 0x31f0 && cp <= 0x31ff) ||
    (cp >= 0x3400 && cp <= 0x4dbf) ||
    (cp >= 0x4e00 && cp <= 0x9fff) ||
    (cp >= 0xf900 && cp <= 0xfaff) ||
    (cp >= 0xff00 && cp <= 0xffef)
  );
}

function isAlphanumeric(cp: number): boolean {
  return (cp >= 0x30 && cp <= 0x39) || (cp >= 0x41 && cp <= 0x5a) || (cp >= 0x61 && cp <= 0x7a);
}

function isEstimateWhiteSpace(cp: number): boolean {
  return (
    (cp >= 0x09 && cp <= 0x0d) ||
    cp === 0x20 ||
    cp === 0xa0 ||
    cp === 0x1680 ||
    (cp >= 0x2000 && cp <= 0x200a) ||
    cp === 0x2028 ||
    cp === 0x2029 ||
    cp === 0x202f ||
    cp === 0x205f ||
    cp === 0xfeff
  );
}

/**
 * The estimate in units of 1/56 token (the classes weigh 1, 1/3.5, 1/8 and 1/2),
 * so the sum is exact and the rounding up never depends on floating-point error.
 */
function estimateUnits(text: string, end = text.length): number {
  let units = 0;
  for (let i = 0; i < end; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < end) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        // every code point outside the BMP is "other"
        units += 28;
        i += 1;
        continue;
      }
    }
    if (isCjk(unit)) units += 56;
    else if (isAlphanumeric(unit)) units += 16;
    else if (isEstimateWhiteSpace(unit)) units += 7;
    else units += 28;
  }
  return units;
}

export function estimateTokens(text: string | null | undefined): number {
  if (!text) return 0;
  return Math.max(1, Math.ceil(estimateUnits(text) / 56));
}

/** UTF-16 offsets of the code-point boundaries of a text, 0 and its length included. */
function codePointBoundaries(text: string): number[] {
  const boundaries = [0];
  for (let i = 0; i < text.length; i += 1) {
    const unit = text.charCodeAt(i);
    if (unit >= 0xd800 && unit <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) i += 1;
    }
    boundaries.push(i + 1);
  }
  return boundaries;
}

/**
 * Cuts a text to a token allowance, keeping its beginning and marking the cut.
 * With `characterLimit` the result (marker included) also stays within that many
 * UTF-16 units; a marker longer than the limit is left out.
 */
export function truncateToTokens(text: string, budget: number, marker: string = DEFAULT_TRUNCATION_MARKER, characterLimit?: number): TruncationResult {
  const source = text ?? '';
  const allowance = Number.isNaN(budget) ? 0 : Math.max(0, Math.floor(budget));
  const charLimit = characterLimit === undefined || Number.isNaN(characterLimit) ? Infinity : Math.max(0, Math.floor(characterLimit));
  const estimate = estimateTokens(source);
  if (estimate <= allowance && source.length <= charLimit) return { text: source, estimatedTokens: estimate, partial: false };
  if (allowance === 0 || charLimit === 0) return { text: '', estimatedTokens: 0, partial: source.length > 0 };

  const note = marker.length <= charLimit ? marker : '';
  const room = Math.max(1, allowance - estimateTokens(note));
  const charRoom = charLimit - note.length;
  const boundaries = codePointBoundaries(source);
  const fits = (count: number) => boundaries[count] <= charRoom && Math.max(count > 0 ? 1 : 0, Math.ceil(estimateUnits(source, boundaries[count]) / 56)) <= room;
  let low = 0;
  let high = boundaries.length - 1;
  while (low < high) {
    const mid = Math.ceil((low + high) / 2);
    if (fits(mid)) low = mid;
    else high = mid - 1;
  }
  const result = source.slice(0, boundaries[low]).trimEnd() + note;
  return { text: result, estimatedTokens: Math.min(allowance, estimateTokens(result)), partial: true };
}

function readCount(value: number | null | undefined): number | undefined {
  return typeof value === 'number' && !Number.isNaN(value) ? value : undefined;
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, Math.floor(value)));
}

export function planTokenBudget(model: BudgetModel | null | undefined): TokenBudget {
  const window = readCount(model?.contextWindow) ?? 64_000;
  const W = clamp(window, 8_192, 1_000_000);
  const D = readCount(model?.defaultMaxTokens) ?? 4_096;
  const H = readCount(model?.hardMaxTokens) ?? Math.max(D, 4_096);
  // The host refuses a `maxTokens` above its own ceiling on every request, so
  // the answer allowance never goes past it, whatever the window.
  const outputTokens = clamp(Math.min(D, H), 1_024, Math.min(HOST_MAX_OUTPUT_TOKENS, Math.max(1_024, Math.floor(W * 0.2))));
  const reserve = Math.max(1_024, Math.floor(W * 0.06));
  const promptTokens = Math.max(4_096, W - outputTokens - reserve);
  const fixedPromptReserveTokens = clamp(Math.floor(promptTokens * 0.18), 1_500, 12_000);
  const pool = Math.max(2_500, promptTokens - fixedPromptReserveTokens);
  const initialDocumentTokens = clamp(Math.floor(pool * 0.31), 1_200, 18_000);
  const activeTargetTokens = clamp(Math.floor(pool * 0.13), 700, 10_000);
  const conversation = clamp(Math.floor(pool * 0.15), 800, 10_000);
  const rollingSummaryTokens = clamp(Math.floor(conversation * 0.32), 350, 2_500);
  const actionLedgerTokens = clamp(Math.floor(conversation * 0.12), 160, 900);
  const recentConversationTokens = Math.max(280, conversation - rollingSummaryTokens - actionLedgerTokens);
  const knowledgeTokens = clamp(Math.floor(pool * 0.1), 500, 8_000);
  const documentReadTokens = clamp(pool - initialDocumentTokens - activeTargetTokens - conversation - knowledgeTokens, 1_000, 24_000);
  const knowledgeQueryTokens = clamp(Math.floor(knowledgeTokens * 0.18), 180, 1_200);
  return {
    modelContextWindow: W,
    outputTokens,
    promptTokens,
    fixedPromptReserveTokens,
    activeTargetTokens,
    initialDocumentTokens,
    recentConversationTokens,
    rollingSummaryTokens,
    actionLedgerTokens,
    knowledgeTokens,
    documentReadTokens,
    knowledgeQueryTokens,
  };
}
