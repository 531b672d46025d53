/** The engine's version text as written into saved documents. */
export const ENGINE_VERSION_TEXT = '1.45.0-vrel.29';
