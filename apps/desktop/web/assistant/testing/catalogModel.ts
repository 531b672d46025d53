// Tests only: a model of the account's catalogue in the shape the cloud sends,
// usable for document work unless `patch` says otherwise.
export const catalogModel = (id: string, patch: Record<string, unknown> = {}) => ({
  id,
  provider: 'p',
  displayName: id,
  capabilities: ['chat', 'streaming', 'tool_call'],
  media: null,
  contextWindow: 64_000,
  defaultMaxTokens: 4_000,
  hardMaxTokens: 8_000,
  tier: 't',
  enabled: true,
  maintenance: false,
  recommended: false,
  fallbackModel: null,
  rollout: 100,
  ...patch,
});
