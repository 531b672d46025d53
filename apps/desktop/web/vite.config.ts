import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

// The build goes to ../dist, where the host's asset packer takes it from.
export default defineConfig({
  plugins: [react()],
  base: '/',
  build: {
    outDir: '../dist',
    emptyOutDir: true,
    target: 'es2022',
    chunkSizeWarningLimit: 8000,
  },
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./tests/setup.ts'],
    include: ['**/*.test.{ts,tsx}'],
    // Rendering React into jsdom takes seconds when the machine is busy (the
    // default 5 s was seen to run out); files that wait for the document
    // engine itself set a longer time-out of their own.
    testTimeout: 30_000,
    hookTimeout: 30_000,
    exclude: ['node_modules/**', 'tests/browser/**', 'tests/e2e/**'],
  },
});
