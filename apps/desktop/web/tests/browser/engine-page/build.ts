// The test-only engine page, built into node_modules (never into the shipped dist).
import { resolve } from 'node:path';
import { buildTestPage } from '../harness';

export const enginePageDir = resolve(__dirname, '../../../node_modules/.vrel-engine-page');

export async function buildEnginePage(): Promise<void> {
  await buildTestPage(__dirname, 'engine-page');
}
