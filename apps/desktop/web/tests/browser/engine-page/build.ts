// Builds the test-only engine page into node_modules (never into the shipped dist).
import { resolve } from 'node:path';
import { build } from 'vite';

export const enginePageDir = resolve(__dirname, '../../../node_modules/.vrel-engine-page');

let built: Promise<void> | null = null;

export function buildEnginePage(): Promise<void> {
  built ??= build({
    root: __dirname,
    base: '/',
    logLevel: 'warn',
    configFile: false,
    build: { outDir: enginePageDir, emptyOutDir: true, target: 'es2022', chunkSizeWarningLimit: 8000 },
  }).then(() => undefined);
  return built;
}
