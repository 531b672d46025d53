import { defineConfig } from 'vitest/config';

// Browser tests: Node-side tests that drive Debian's chromium with
// playwright-core against the built page (../dist).
export default defineConfig({
  test: {
    environment: 'node',
    include: ['tests/browser/**/*.test.ts', '**/*.browser.test.ts'],
    exclude: ['node_modules/**'],
    testTimeout: 120_000,
    hookTimeout: 120_000,
    fileParallelism: false,
  },
});
