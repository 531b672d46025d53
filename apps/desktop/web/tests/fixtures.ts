// Where the shared test documents are: beside the repository checkout
// (../shared/fixtures), or wherever VREL_FIXTURES_DIR points.
import { resolve } from 'node:path';

export const fixturesDir = process.env.VREL_FIXTURES_DIR ?? resolve(__dirname, '../../../../../shared/fixtures');
export const docxFixturesDir = resolve(fixturesDir, 'docx');
