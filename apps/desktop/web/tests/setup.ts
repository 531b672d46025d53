import '@testing-library/jest-dom/vitest';
import { configure } from '@testing-library/react';

// A test's wait for the page to show something fits a busy machine: the
// suites run beside each other and beside the browser tests.
configure({ asyncUtilTimeout: 10_000 });
