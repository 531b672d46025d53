// Chat records in the page's form, as `ai_stream_chat` reads them.

export interface AiToolDefinition {
  type: 'function';
  function: { name: string; description: string; parameters: Record<string, unknown> };
}

export interface AiAssistantToolCall {
  id: string;
  type: 'function';
  function: { name: string; arguments: string };
}

export type AiChatContentPart = { type: 'text'; text: string } | { type: 'image_url'; image_url: { url: string } };

export type AiChatMessage =
  | { role: 'system'; content: string }
  | { role: 'user'; content: string | AiChatContentPart[] }
  | { role: 'assistant'; content: string | null; toolCalls?: AiAssistantToolCall[] }
  | { role: 'tool'; toolCallId: string; content: string };

/** One tool call of a model round, as the stream transport delivers it. */
export interface AgentToolCall {
  id: string;
  name: string;
  /** The parsed JSON value, or the text when the host could not parse it. */
  arguments: unknown;
  /** The received argument text, trimmed ("{}" when it was empty). */
  rawArguments: string;
}

export function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const proto = Object.getPrototypeOf(value);
  return proto === Object.prototype || proto === null;
}
