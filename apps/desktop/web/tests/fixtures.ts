// Where the shared test documents are: beside the repository checkout
// (../shared/fixtures), or wherever VREL_FIXTURES_DIR points. A checkout
// standing alone has no corpus: the tests over it are then skipped with one
// line saying what is missing, except under CI, where a missing corpus is a
// failure (a build server must not pass by running nothing).
import { existsSync } from 'node:fs';
import { resolve } from 'node:path';

export const fixturesDir = process.env.VREL_FIXTURES_DIR ?? resolve(__dirname, '../../../../../shared/fixtures');
export const docxFixturesDir = resolve(fixturesDir, 'docx');

/** The corpus's .docx folder, or null when it is absent (an error under CI). */
export function docxCorpus(): string | null {
  if (existsSync(docxFixturesDir)) return docxFixturesDir;
  const missing = `the shared document corpus is missing: no folder ${docxFixturesDir} (set VREL_FIXTURES_DIR to the fixtures folder)`;
  if (process.env.CI) throw new Error(missing);
  console.warn(`skipped: ${missing}`);
  return null;
}
