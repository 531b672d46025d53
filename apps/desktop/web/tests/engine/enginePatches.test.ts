// @vitest-environment node
// The engine's own changes that the document actions rely on, held against
// the catalogue so the two cannot drift apart.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { expect, test, vi } from 'vitest';

// The engine loads and works slowly on a busy machine.
vi.setConfig({ testTimeout: 60_000 });
import { DOCUMENT_ACTION_OPERATION_CATALOG } from '../../document-engine/operationCatalog';
import { changeFileNames } from '../../scripts/patch-superdoc.mjs';

const patches = resolve(__dirname, '../../document-engine/patches');
const TEXT_BLOCKS = ['paragraph', 'heading', 'listItem'];

test('block targets the engine lets each table step reach are the catalogue’s', () => {
  const name = changeFileNames(patches).find((file) => /-block-targets-of-table-steps(\.es)?\.json$/.test(file))!;
  const change = JSON.parse(readFileSync(resolve(patches, name), 'utf8'));
  const reach = JSON.parse(/const reachableBlockTypes = (\{.*?\});/.exec(change.to)![1]);
  const expected: Record<string, string[]> = {};
  for (const entry of DOCUMENT_ACTION_OPERATION_CATALOG) {
    if (entry.domain !== 'tables' && entry.op !== 'create.table' && entry.op !== 'structural.insert') continue;
    const beyondText = entry.target.blockNodeTypes.filter((type) => !TEXT_BLOCKS.includes(type));
    if (beyondText.length > 0) expected[entry.op] = beyondText;
  }
  expect(reach).toEqual(expected);
});

// The page and every test load the package's module build (its `import`
// condition), so only that build is changed; its CommonJS twin stays as
// published, and nothing may load it and find the engine without our changes.
test('only the module build is changed, and nothing loads the CommonJS build', () => {
  const engine = JSON.parse(readFileSync(resolve(__dirname, '../../document-engine/engine.json'), 'utf8'));
  expect(Object.keys(engine.files).filter((file) => !file.endsWith('.es.js'))).toEqual([]);
  const root = resolve(__dirname, '../..');
  const sources = execFileSync('git', ['ls-files', '*.ts', '*.tsx', '*.mjs', '*.js'], { cwd: root, encoding: 'utf8' }).split('\n').filter(Boolean);
  const loadsCommonJs = sources.filter((file) => /createRequire|\brequire\(\s*['"]superdoc|\.cjs['"]/.test(readFileSync(resolve(root, file), 'utf8')) && file !== 'tests/engine/enginePatches.test.ts');
  expect(loadsCommonJs).toEqual([]);
});
