// Limits and fixed texts shared by the action tools, plan compilation, the agent
// kernel and the controller.

/** Tool failures in a row after which no tools are offered and a tool result is marked terminal. */
export const MAX_CONSECUTIVE_TOOL_FAILURES = 5;
export const TERMINAL_TOOL_FAILURE_MESSAGE = '我暂时无法生成符合当前文档协议的安全修改方案。文档没有被更改，请换一种表达或重新选择目标后再试。';
/** The one tool that carries every table operation. */
export const TABLE_TOOL_NAME = 'document_edit_table';
export const MAX_ACTION_SUMMARY_LENGTH = 500;
export const MAX_TEXT_PATTERN_LENGTH = 2000;
/** Mutation tools one registry may hold. */
export const MAX_DOCUMENT_ACTION_TOOLS = 8;

/** Operation id to tool name; every other operation has no tool of its own. */
export const DOCUMENT_ACTION_TOOL_NAMES: Readonly<Record<string, string>> = Object.freeze({
  'text.rewrite': 'document_rewrite_text',
  'text.insert': 'document_insert_text',
  'text.delete': 'document_delete_text',
  'format.apply': 'document_apply_format',
  'create.paragraph': 'document_create_paragraph',
  'create.heading': 'document_create_heading',
  'create.table': 'document_create_table',
});
