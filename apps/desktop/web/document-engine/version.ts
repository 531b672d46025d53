import engine from './engine.json';

/**
 * The engine's version text as written into saved documents. The install-time
 * patch writes the same text into the engine, from the same file.
 */
export const ENGINE_VERSION_TEXT: string = engine.versionText;
