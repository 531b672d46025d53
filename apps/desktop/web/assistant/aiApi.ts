// One thin wrapper per assistant command of the host. The results of
// `ai_stream_chat` and `ai_cancel_run` are not read by the assistant: a run's
// outcome comes only from its channel events.
import { Channel, invoke } from '../shell/ipc';
import type { AiChatMessage, AiToolDefinition } from './chatTypes';

export interface AiStreamChatRequest {
  runId: string;
  conversationId: string;
  messageId: string;
  model: string;
  messages: AiChatMessage[];
  temperature?: number;
  maxTokens?: number;
  tools?: AiToolDefinition[];
  toolChoice?: 'none' | 'auto';
}

export interface CloudErrorValue {
  code: string;
  message: string;
  status: number | null;
  kind: string | null;
  retryable: boolean;
  requestId: string | null;
}

export type AiStreamEvent =
  | { type: 'started'; runId: string }
  | { type: 'delta'; runId: string; text: string }
  | { type: 'usage'; runId: string; usage: unknown }
  | { type: 'tool_call'; runId: string; id: string; name: string; arguments: unknown; rawArguments: string }
  | { type: 'done'; runId: string; usage: null }
  | { type: 'cancelled'; runId: string }
  | { type: 'error'; runId: string; error: CloudErrorValue };

export interface AiStreamChatResponse {
  runId: string;
}

export interface AiCancelRunResponse {
  runId: string;
  cancelled: boolean;
}

export interface AiKnowledgeSearchItem {
  knowledgeBaseId: string;
  knowledgeBaseName: string;
  documentId: string | null;
  documentName: string;
  versionId: string | null;
  chunkId: string | null;
  text: string;
  score: number | null;
  sourceReference: string | null;
  page: number | null;
  slide: number | null;
  sheet: string | null;
  section: string | null;
  citationId: string;
}

export interface AiKnowledgeSearchResponse {
  query: string;
  requestId: string;
  degraded: boolean;
  items: AiKnowledgeSearchItem[];
  [field: string]: unknown;
}

// The command map types these replies loosely; the records above are what
// the host writes.
export const aiApi = {
  getModelCatalog: <T = unknown>() => invoke('ai_get_model_catalog') as Promise<T>,
  listKnowledgeBases: <T = unknown>() => invoke('ai_list_knowledge_bases') as Promise<T>,
  searchKnowledge: (query: string, knowledgeBaseIds: readonly string[], limit = 6) =>
    invoke('ai_search_knowledge', {
      request: { query, knowledgeBaseIds: [...knowledgeBaseIds], limit },
    }) as Promise<AiKnowledgeSearchResponse>,
  streamChat: (request: AiStreamChatRequest, onEvent: (event: AiStreamEvent) => void) =>
    invoke('ai_stream_chat', { request, onEvent: new Channel<AiStreamEvent>(onEvent) }) as Promise<AiStreamChatResponse>,
  cancelRun: (runId: string) => invoke('ai_cancel_run', { runId }) as Promise<AiCancelRunResponse>,
};
