// What the assistant panel reads from the document's assistant controller.
// The shapes are the fields the panel shows; the controller's own records
// carry more and are accepted as they are.

import type { AiKnowledgeSearchItem } from './aiApi';

export type AssistantPhase = 'idle' | 'preparing' | 'retrieving' | 'generating' | 'validating' | 'applying' | 'undoing' | 'cancelling';

export type MessageActivityKind = 'read' | 'edit' | 'apply';
export type MessageActivityState = 'running' | 'adjusting' | 'complete' | 'failed';

export interface PanelMessageActivity {
  readonly id: string;
  readonly kind: MessageActivityKind;
  readonly label: string;
  readonly state: MessageActivityState;
}

export interface PanelTurnScope {
  readonly scopeLabel: string;
  readonly scopeSource: string;
}

export type PanelCitation = Pick<AiKnowledgeSearchItem, 'knowledgeBaseName' | 'documentName' | 'page' | 'slide' | 'sheet' | 'section' | 'text'> & {
  readonly citationId?: string;
};

export type ConversationMessageState = 'complete' | 'streaming' | 'cancelled' | 'error';

export interface PanelConversationMessage {
  readonly id: string;
  readonly role: 'user' | 'assistant';
  readonly text: string;
  readonly state: ConversationMessageState;
  readonly citations: readonly PanelCitation[];
  readonly turnContext?: PanelTurnScope | null;
  readonly activities?: readonly PanelMessageActivity[];
}

export interface PanelModel {
  readonly id: string;
  readonly displayName: string;
  readonly capabilities: readonly string[];
  readonly recommended: boolean;
}

export interface PanelKnowledgeBase {
  readonly id: string;
  readonly name: string;
  readonly status: string;
  readonly documentCount: number;
}

export interface PanelChangeHunk {
  readonly id: string;
  readonly target?: string;
  readonly before: string;
  readonly after: string;
}

export interface PanelChangeCard {
  readonly id: string;
  readonly kind: string;
  readonly label: string;
  readonly target?: string | null;
  readonly matchCount: number;
  readonly hunks: readonly PanelChangeHunk[];
  readonly contextText?: readonly string[];
  readonly parameters?: readonly { readonly path: string; readonly value: unknown }[];
  readonly structure?: {
    readonly mode?: string;
    readonly beforeBlockCount: number;
    readonly afterBlockCount: number;
    readonly changed: boolean;
  } | null;
}

export interface PanelPendingAction {
  readonly actionId: string;
  readonly summary: string;
  readonly changeCount: number;
  readonly preconditionCount: number;
  readonly changes: readonly PanelChangeCard[];
  readonly riskReasons: readonly string[];
}

export interface PanelLatestAction {
  readonly actionId: string;
  readonly summary: string;
  readonly verificationLabel: string;
  readonly undone: boolean;
}

/** The panel's one input: the document assistant's controller as returned by its hook. */
export interface AssistantPanelController {
  readonly open: boolean;
  readonly phase: AssistantPhase;
  readonly messages: readonly PanelConversationMessage[];
  readonly draft: string;
  readonly error: string | null;
  readonly models: readonly PanelModel[];
  readonly selectedModelId: string;
  readonly modelsLoading: boolean;
  readonly knowledgeBases: readonly PanelKnowledgeBase[];
  readonly selectedKnowledgeBaseIds: readonly string[];
  readonly knowledgeLoading: boolean;
  readonly activeContextLabel: string | null;
  readonly pendingAction: PanelPendingAction | null;
  readonly latestAction: PanelLatestAction | null;
  readonly focusVersion: number;
  setOpen(open: boolean): void;
  setDraft(text: string): void;
  selectModel(modelId: string): void;
  toggleKnowledgeBase(knowledgeBaseId: string): void;
  clearContext(): void;
  clearConversation(): void;
  send(): void;
  stop(): void;
  confirmPendingAction(): void;
  discardPendingAction(): void;
  undoLatestAction(): void;
}
