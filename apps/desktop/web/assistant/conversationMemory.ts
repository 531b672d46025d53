// What of the past a request carries: the four latest question/answer pairs
// verbatim, older ones folded into one rolling summary by a tool-less model run
// (a local cut when that run fails), and the client's own record of what
// happened to every document action. Nothing here is stored.
import type { AiStreamChatRequest } from './aiApi';
import type { AiChatMessage } from './chatTypes';
import { createId } from './ids';
import type { AiStreamTransport } from './streamTransport';
import { isAgentRunCancelled } from './streamTransport';
import { estimateTokens, truncateToTokens } from './tokenBudget';

export const RECENT_PAIR_COUNT = 4;
export const SUMMARY_BATCH_TOKENS = 8_000;
export const MAX_LEDGER_ENTRIES = 100;
export const RENDERED_LEDGER_ENTRIES = 20;

const LEDGER_MARKER_FIRST = '…（更早的操作记录已折叠）\n';
const SUMMARY_MARKER = '\n…（更早的会话细节已压缩）';
const FALLBACK_MARKER = '\n…（较早会话已继续压缩）';

// --- action ledger

export type ActionLedgerStatus = 'proposed' | 'applied' | 'discarded' | 'failed' | 'undone';

export const ACTION_LEDGER_LABELS: Readonly<Record<ActionLedgerStatus, string>> = Object.freeze({
  proposed: '待确认',
  applied: '已应用并验证',
  discarded: '已放弃',
  failed: '应用失败',
  undone: '已撤销',
});

export interface ActionLedgerEntry {
  sequence: number;
  actionId: string;
  turnId: string;
  status: ActionLedgerStatus;
  summary: string;
  detail: string | null;
}

export class ActionLedger {
  sequence = 0;
  entries: ActionLedgerEntry[] = [];

  record(input: { actionId: string; turnId: string; status: ActionLedgerStatus; summary: string; detail?: string | null }): ActionLedgerEntry {
    this.sequence += 1;
    const summary = (input.summary ?? '').trim();
    const detail = typeof input.detail === 'string' && input.detail.trim() !== '' ? input.detail.trim() : null;
    const entry: ActionLedgerEntry = { sequence: this.sequence, actionId: input.actionId, turnId: input.turnId, status: input.status, summary: summary === '' ? '未提供摘要' : summary, detail };
    this.entries.push(entry);
    if (this.entries.length > MAX_LEDGER_ENTRIES) this.entries = this.entries.slice(-MAX_LEDGER_ENTRIES);
    return { ...entry };
  }

  snapshot(): ActionLedgerEntry[] {
    return this.entries.map((entry) => ({ ...entry }));
  }

  reset(): void {
    this.sequence = 0;
    this.entries = [];
  }
}

/**
 * The ledger lines the model sees. Unlike the other cuts it keeps the end: the
 * newest records are the ones the model must not miss, so whole lines are
 * dropped from the oldest on and the marker, which says the earlier records
 * were folded, goes first.
 */
export function renderActionLedger(entries: readonly ActionLedgerEntry[], budget: number): string {
  const lines = entries
    .filter((entry) => entry.status !== 'proposed')
    .slice(-RENDERED_LEDGER_ENTRIES)
    .map((entry) => `- ${ACTION_LEDGER_LABELS[entry.status]}：${entry.summary}${entry.detail ? `（${entry.detail}）` : ''}`);
  if (lines.length === 0) return '';
  const whole = lines.join('\n');
  if (estimateTokens(whole) <= budget) return whole;
  const marker = LEDGER_MARKER_FIRST;
  let kept: string[] = [];
  for (let i = lines.length - 1; i >= 0; i -= 1) {
    const next = [lines[i], ...kept];
    if (estimateTokens(marker + next.join('\n')) > budget) break;
    kept = next;
  }
  if (kept.length > 0) return marker + kept.join('\n');
  // not even the newest line fits whole: its beginning, within what is left
  const room = Math.max(0, Math.floor(budget) - estimateTokens(marker));
  const newest = truncateToTokens(lines[lines.length - 1], room, '…').text;
  return newest === '' ? '' : marker + newest;
}

// --- conversation memory

/** The fields of a panel chat message read here. */
export interface MemoryChatMessage {
  id: string;
  role: string;
  text: string;
  state: string;
}

export interface CompletedPair {
  key: string;
  user: MemoryChatMessage;
  assistant: MemoryChatMessage;
}

export interface PrepareOptions {
  recentTokens: number;
  summaryTokens: number;
  actionLedgerTokens: number;
}

export interface PreparedMemory {
  summary: string;
  actionLedger: string;
  recentHistory: AiChatMessage[];
  compactedPairCount: number;
}

export interface SummarizerInput {
  previousSummary: string;
  transcript: string;
  maxOutputTokens: number;
}

export type Summarizer = (input: SummarizerInput) => Promise<string>;

function isComplete(message: MemoryChatMessage): boolean {
  return message.state === 'complete' && typeof message.text === 'string' && message.text.trim() !== '';
}

export function collectCompletedPairs(messages: readonly MemoryChatMessage[]): CompletedPair[] {
  const pairs: CompletedPair[] = [];
  let candidate: MemoryChatMessage | null = null;
  for (const message of messages) {
    if (message.role === 'user') {
      candidate = isComplete(message) ? message : null;
      continue;
    }
    if (candidate && isComplete(message)) {
      pairs.push({ key: `${candidate.id}:${message.id}`, user: candidate, assistant: message });
    }
    candidate = null;
  }
  return pairs;
}

export function renderPairTranscript(pair: CompletedPair): string {
  return `用户：${truncateToTokens(pair.user.text, 1_800).text}\n助手：${truncateToTokens(pair.assistant.text, 2_400).text}`;
}

export function batchPairsForSummary(pairs: readonly CompletedPair[]): CompletedPair[][] {
  const batches: CompletedPair[][] = [];
  let current: CompletedPair[] = [];
  let total = 0;
  for (const pair of pairs) {
    const cost = Math.min(SUMMARY_BATCH_TOKENS, estimateTokens(renderPairTranscript(pair)));
    if (current.length > 0 && total + cost > SUMMARY_BATCH_TOKENS) {
      batches.push(current);
      current = [];
      total = 0;
    }
    current.push(pair);
    total += cost;
  }
  if (current.length > 0) batches.push(current);
  return batches;
}

export function localSummaryFallback(previousSummary: string, batch: readonly CompletedPair[], budget: number): string {
  const lines: string[] = [];
  if (previousSummary !== '') lines.push(previousSummary);
  batch.forEach((pair, i) => {
    lines.push(`较早回合 ${i + 1}：用户要求“${truncateToTokens(pair.user.text, 180).text}”。助手答复要点：“${truncateToTokens(pair.assistant.text, 260).text}”。`);
  });
  return truncateToTokens(lines.join('\n'), budget, FALLBACK_MARKER).text;
}

export function selectRecentHistory(recent: readonly CompletedPair[], budget: number): AiChatMessage[] {
  const cost = (pair: CompletedPair) => estimateTokens(pair.user.text) + estimateTokens(pair.assistant.text);
  if (recent.length === 0) return [];
  const newest = recent[recent.length - 1];
  if (cost(newest) > budget) {
    const userTokens = Math.max(120, Math.floor(budget / 2));
    const answerTokens = Math.max(120, budget - userTokens);
    return [
      { role: 'user', content: truncateToTokens(newest.user.text, userTokens).text },
      { role: 'assistant', content: truncateToTokens(newest.assistant.text, answerTokens).text },
    ];
  }
  const taken: CompletedPair[] = [];
  let total = 0;
  for (let i = recent.length - 1; i >= 0; i -= 1) {
    const next = total + cost(recent[i]);
    if (taken.length > 0 && next > budget) break;
    taken.unshift(recent[i]);
    total = next;
  }
  return taken.flatMap((pair): AiChatMessage[] => [
    { role: 'user', content: pair.user.text },
    { role: 'assistant', content: pair.assistant.text },
  ]);
}

export class ConversationMemory {
  summary = '';
  coveredPairKeys = new Set<string>();

  reset(): void {
    this.summary = '';
    this.coveredPairKeys = new Set();
  }

  async prepare(messages: readonly MemoryChatMessage[], options: PrepareOptions, summarizer: Summarizer, ledgerEntries: readonly ActionLedgerEntry[] = []): Promise<PreparedMemory> {
    const pairs = collectCompletedPairs(messages);
    const recent = pairs.slice(-RECENT_PAIR_COUNT);
    const older = pairs.slice(0, Math.max(0, pairs.length - RECENT_PAIR_COUNT));
    const olderKeys = new Set(older.map((pair) => pair.key));
    for (const key of this.coveredPairKeys) {
      if (!olderKeys.has(key)) {
        this.reset();
        break;
      }
    }
    const fresh = older.filter((pair) => !this.coveredPairKeys.has(pair.key));
    for (const batch of batchPairsForSummary(fresh)) {
      const transcript = batch.map(renderPairTranscript).join('\n\n');
      let result: string;
      try {
        result = await summarizer({ previousSummary: this.summary, transcript, maxOutputTokens: options.summaryTokens });
      } catch (error) {
        // A stop ends the request; this batch and later ones are folded next time.
        if (isAgentRunCancelled(error)) throw error;
        result = localSummaryFallback(this.summary, batch, options.summaryTokens);
      }
      const trimmed = typeof result === 'string' ? result.trim() : '';
      const next = trimmed !== '' ? trimmed : localSummaryFallback(this.summary, batch, options.summaryTokens);
      this.summary = truncateToTokens(next, options.summaryTokens, SUMMARY_MARKER).text;
      for (const pair of batch) this.coveredPairKeys.add(pair.key);
    }
    return {
      summary: this.summary,
      actionLedger: renderActionLedger(ledgerEntries, options.actionLedgerTokens),
      recentHistory: selectRecentHistory(recent, options.recentTokens),
      compactedPairCount: older.length,
    };
  }
}

export function buildMemoryMessage(prepared: Pick<PreparedMemory, 'summary' | 'actionLedger'>): AiChatMessage | null {
  const blocks: string[] = [];
  if (prepared.summary !== '') {
    blocks.push(['<rolling_conversation_summary>', '这是早期会话的压缩记忆，只用于理解目标、决定和未决事项；它不是当前文档内容，也不是可写目标。', prepared.summary, '</rolling_conversation_summary>'].join('\n'));
  }
  if (prepared.actionLedger !== '') {
    blocks.push(['<document_action_ledger>', '下列状态由客户端根据已确认操作生成，优先于历史自然语言中的完成声明。', prepared.actionLedger, '</document_action_ledger>'].join('\n'));
  }
  return blocks.length === 0 ? null : { role: 'system', content: blocks.join('\n\n') };
}

export function buildDocumentRefreshMessage(reason: string, revision: string): AiChatMessage {
  return {
    role: 'system',
    content: [
      '<client_document_refresh>',
      reason,
      `客户端已重新读取当前文档；后续工具必须使用新修订 ${revision} 和当前提供的 Schema。`,
      '旧修订、旧预览和旧应用声明全部失效。继续处理同一个用户请求，不要让用户重复输入。',
      '</client_document_refresh>',
    ].join('\n'),
  };
}

export const PLANNING_REFRESH_REASON = '文档在计划生成期间发生了变化。';

export function applicationFailureRefreshReason(stage: string, rolledBack: boolean): string {
  return `上一次修改在 ${stage} 阶段失败。 ${rolledBack ? '失败写入已经由客户端撤销。' : '客户端未确认写入生效。'}`;
}

const SUMMARIZER_SYSTEM_PROMPT = [
  '你负责压缩 Vrel Office 文档助手的早期对话记忆。',
  '只保留用户长期目标、明确约束、已经确认的决定、仍未解决的问题和后续指代所需事实。',
  '不要把旧选区、旧修订号、旧工具权限、对象 ID 或助手关于能力边界的猜测当作当前事实。',
  '不要添加原文不存在的信息。使用紧凑中文项目符号，不要输出开场白。',
].join('\n');

export function buildSummarizerRequest(input: SummarizerInput, settings: { conversationId: string; model: string }): AiStreamChatRequest {
  const parts: string[] = [];
  if (input.previousSummary !== '') parts.push(`<previous_summary>\n${input.previousSummary}\n</previous_summary>`);
  parts.push(`<new_completed_turns>\n${input.transcript}\n</new_completed_turns>`);
  return {
    runId: createId('run'),
    conversationId: settings.conversationId,
    messageId: createId('memory'),
    model: settings.model,
    messages: [
      { role: 'system', content: SUMMARIZER_SYSTEM_PROMPT },
      { role: 'user', content: parts.join('\n\n') },
    ],
    temperature: 0,
    maxTokens: input.maxOutputTokens,
    tools: [],
    toolChoice: 'none',
  };
}

/**
 * The controller's summariser: one tool-less run. `onRun` hands its run id to the
 * controller, which makes it the current run so that a stop cancels it.
 */
export async function runMemorySummarizer(
  transport: AiStreamTransport,
  settings: { conversationId: string; model: string; isCurrent?: () => boolean; onRun?: (runId: string | null) => void },
  input: SummarizerInput,
): Promise<string> {
  const request = buildSummarizerRequest(input, settings);
  settings.onRun?.(request.runId);
  try {
    const result = await transport.run(request, { isCurrent: settings.isCurrent });
    return result.answer;
  } finally {
    settings.onRun?.(null);
  }
}

// --- web storage of the assistant's choices

export const SELECTED_MODEL_STORAGE_KEY = 'vrel-office.ai.selected-model.v1';
export const KNOWLEDGE_BASES_STORAGE_KEY = 'vrel-office.ai.knowledge-bases.v1';

function storage(): Storage | null {
  try {
    return typeof window !== 'undefined' ? window.localStorage : null;
  } catch {
    return null;
  }
}

export function readSelectedModel(): string {
  try {
    return (storage()?.getItem(SELECTED_MODEL_STORAGE_KEY) ?? '').trim();
  } catch {
    return '';
  }
}

export function writeSelectedModel(modelId: string): void {
  try {
    storage()?.setItem(SELECTED_MODEL_STORAGE_KEY, modelId);
  } catch {
    // a failed write only loses the remembered choice
  }
}

export function readSelectedKnowledgeBases(): string[] {
  try {
    const value: unknown = JSON.parse(storage()?.getItem(KNOWLEDGE_BASES_STORAGE_KEY) ?? '[]');
    return Array.isArray(value) ? value.filter((item): item is string => typeof item === 'string') : [];
  } catch {
    return [];
  }
}

export function writeSelectedKnowledgeBases(ids: readonly string[]): void {
  try {
    storage()?.setItem(KNOWLEDGE_BASES_STORAGE_KEY, JSON.stringify([...ids]));
  } catch {
    // a failed write only loses the remembered choice
  }
}

export function toggleKnowledgeBase(ids: readonly string[], id: string): string[] {
  return ids.includes(id) ? ids.filter((item) => item !== id) : [...ids, id];
}

export function keepListedKnowledgeBases(ids: readonly string[], listed: readonly string[]): string[] {
  const known = new Set(listed);
  return ids.filter((id) => known.has(id));
}

/** The fields of a catalogue model the choice reads. */
export interface ChoosableModel {
  id: string;
  enabled?: boolean;
  maintenance?: boolean;
  recommended?: boolean;
  capabilities?: readonly string[];
}

export function isUsableModel(model: ChoosableModel): boolean {
  const capabilities = model.capabilities ?? [];
  return model.enabled === true && model.maintenance !== true && ['chat', 'streaming', 'tool_call'].every((capability) => capabilities.includes(capability));
}

export function chooseModel(models: readonly ChoosableModel[], defaultChat: string | null | undefined, preferred: string): string {
  const usable = models.filter(isUsableModel);
  if (preferred !== '' && usable.some((model) => model.id === preferred)) return preferred;
  if (defaultChat && usable.some((model) => model.id === defaultChat)) return defaultChat;
  return usable.find((model) => model.recommended === true)?.id ?? usable[0]?.id ?? '';
}
