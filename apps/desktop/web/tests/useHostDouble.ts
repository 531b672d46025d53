import { cleanup } from '@testing-library/react';
import { installHostDouble } from './browser/host-double';

/** Installs a fresh host double before each test of the file and removes it after. */
export function useHostDouble() {
  beforeEach(() => installHostDouble());
  afterEach(() => {
    // Unmount first: components still release their host listeners on the way out.
    cleanup();
    delete window.__VREL_IPC__;
    delete window.__hostDouble;
  });
  return () => window.__hostDouble!;
}
