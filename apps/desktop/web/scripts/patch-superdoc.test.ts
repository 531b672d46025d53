// @vitest-environment node
// The install-time patch refuses any package it was not made for, and the
// build refuses an engine that lacks the patches.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { changeFileNames } from './patch-superdoc.mjs';

// Each case copies the engine's chunks and starts node: on a busy machine that
// takes far longer than the default time-out.
vi.setConfig({ testTimeout: 90_000 });

const script = resolve(__dirname, 'patch-superdoc.mjs');
const installed = resolve(__dirname, '../node_modules/superdoc');
const dirs: string[] = [];

function project(edit: (dir: string) => void): string {
  const dir = mkdtempSync(join(tmpdir(), 'patch-superdoc-'));
  dirs.push(dir);
  mkdirSync(join(dir, 'node_modules/superdoc/dist'), { recursive: true });
  cpSync(join(installed, 'package.json'), join(dir, 'node_modules/superdoc/package.json'));
  cpSync(join(installed, 'dist/chunks'), join(dir, 'node_modules/superdoc/dist/chunks'), { recursive: true });
  cpSync(resolve(__dirname, '../node_modules/.package-lock.json'), join(dir, 'node_modules/.package-lock.json'));
  mkdirSync(join(dir, 'scripts'));
  cpSync(script, join(dir, 'scripts/patch-superdoc.mjs'));
  mkdirSync(join(dir, 'document-engine'));
  cpSync(resolve(__dirname, '../document-engine/engine.json'), join(dir, 'document-engine/engine.json'));
  cpSync(resolve(__dirname, '../document-engine/patches'), join(dir, 'document-engine/patches'), { recursive: true });
  edit(dir);
  return dir;
}

const run = (dir: string, ...args: string[]) => spawnSync(process.execPath, [join(dir, 'scripts/patch-superdoc.mjs'), ...args], { encoding: 'utf8' });

afterEach(() => {
  for (const dir of dirs.splice(0)) rmSync(dir, { recursive: true, force: true });
});

test('the installed package is patched', () => {
  expect(run(resolve(__dirname, '..'), '--check').status).toBe(0);
});

test.each([
  ['another version', (dir: string) => {
    const path = join(dir, 'node_modules/superdoc/package.json');
    writeFileSync(path, readFileSync(path, 'utf8').replace('"version": "1.45.0"', '"version": "1.45.1"'));
  }, 'this patch is for 1.45.0 only'],
  ['another checksum', (dir: string) => {
    const path = join(dir, 'node_modules/.package-lock.json');
    writeFileSync(path, readFileSync(path, 'utf8').replace(/"integrity": "sha512-Mwm[^"]*"/, '"integrity": "sha512-other"'));
  }, 'is not the one this patch was made for'],
  ['a changed file', (dir: string) => {
    const path = join(dir, 'node_modules/superdoc/dist/chunks/src-D766riLN.es.js');
    writeFileSync(path, readFileSync(path, 'utf8') + '\n// changed');
  }, 'neither the published nor the patched file'],
  ['a change that is not well formed', (dir: string) => {
    writeFileSync(join(dir, 'document-engine/patches/99-extra.json'), JSON.stringify({ why: 'x', targets: [], from: 'a', to: 'b' }));
  }, '"targets" must list at least one file'],
  ['a change aimed at a file not listed', (dir: string) => {
    writeFileSync(join(dir, 'document-engine/patches/99-extra.json'), JSON.stringify({ why: 'x', targets: ['dist/other.js'], from: 'a', to: 'b' }));
  }, 'dist/other.js is not listed in engine.json'],
])('%s stops the install', (_name, edit, message) => {
  const result = run(project(edit));
  expect(result.status).not.toBe(0);
  expect(result.stderr).toContain(message);
});

// Undo every change on a copy of the installed files (the installed ones are
// patched): the package as an install that skipped its scripts leaves it.
// Answers how many files engine.json lists.
function unpatch(root: string): number {
  const engine = JSON.parse(readFileSync(join(root, 'document-engine/engine.json'), 'utf8'));
  const patches = join(root, 'document-engine/patches');
  const changes = changeFileNames(patches).map((name) => JSON.parse(readFileSync(join(patches, name), 'utf8')));
  for (const file of Object.keys(engine.files)) {
    const path = join(root, 'node_modules/superdoc', file);
    let text = readFileSync(path, 'utf8');
    for (const change of changes.filter((c) => c.targets.includes(file)).reverse()) {
      const to = change.to.split('@VERSION_TEXT@').join(engine.versionText);
      expect(text).toContain(to);
      text = text.replace(to, () => change.from);
    }
    writeFileSync(path, text);
  }
  return Object.keys(engine.files).length;
}

// Patching the published copy must pass through the published sha256 and end
// at the patched one, so the change files and engine.json agree.
test('the change files turn the published build into the patched one', () => {
  let listed = 0;
  const dir = project((root) => {
    listed = unpatch(root);
  });
  expect(run(dir, '--check').status).not.toBe(0);
  const patched = run(dir);
  expect(patched.stderr).toBe('');
  // every listed file was put back to its published form, so every one is patched again
  expect(patched.stdout).toContain(`patched (${listed} files)`);
  expect(run(dir, '--check').status).toBe(0);
});

describe('the check the build runs first', () => {
  const HOW_TO_FIX = /scripts\/install-deps\.sh.*`npm ci` in apps\/desktop\/web/;

  test('npm run build checks the patches before it builds anything', () => {
    const manifest = JSON.parse(readFileSync(resolve(__dirname, '../package.json'), 'utf8'));
    expect(manifest.scripts.build).toMatch(/^node scripts\/patch-superdoc\.mjs --check && /);
  });

  test('refuses an install that skipped its scripts, naming every unpatched file and the fix', () => {
    let files: string[] = [];
    const dir = project((root) => {
      unpatch(root);
      files = Object.keys(JSON.parse(readFileSync(join(root, 'document-engine/engine.json'), 'utf8')).files);
    });
    const result = run(dir, '--check');
    expect(result.status).not.toBe(0);
    expect(result.stderr).toContain(`lacks its install-time patches (${files.length} of ${files.length} files)`);
    for (const file of files) expect(result.stderr).toContain(`${file} is not patched`);
    expect(result.stderr).toMatch(HOW_TO_FIX);
    // only checked: the copy is left as it was
    expect(run(dir, '--check').status).not.toBe(0);
  });

  test('refuses an install made before the change files last changed, naming the stale file', () => {
    const target = 'dist/chunks/src-D766riLN.es.js';
    const dir = project((root) => {
      // A newer checkout: one more change to a file the install already patched.
      const enginePath = join(root, 'document-engine/engine.json');
      const engine = JSON.parse(readFileSync(enginePath, 'utf8'));
      const installedText = readFileSync(join(root, 'node_modules/superdoc', target), 'utf8');
      const from = installedText.slice(0, 200);
      const to = `${from}/* newer */`;
      writeFileSync(join(root, 'document-engine/patches/zz-newer.json'), JSON.stringify({ why: 'a newer change', targets: [target], from, to }));
      engine.files[target].patched = createHash('sha256').update(installedText.replace(from, () => to)).digest('hex');
      writeFileSync(enginePath, JSON.stringify(engine, null, 2));
    });
    const result = run(dir, '--check');
    expect(result.status).not.toBe(0);
    expect(result.stderr).toContain(`${target} is stale`);
    expect(result.stderr).toContain('(1 of ');
    expect(result.stderr).toMatch(HOW_TO_FIX);
  });

  test('refuses a tree without the engine installed', () => {
    const dir = project((root) => rmSync(join(root, 'node_modules/superdoc'), { recursive: true, force: true }));
    const result = run(dir, '--check');
    expect(result.status).not.toBe(0);
    expect(result.stderr).toContain('superdoc is not installed under');
    expect(result.stderr).toMatch(HOW_TO_FIX);
  });
});

// A new change file, last in the series, is taken into engine.json by --rehash, from the published
// tarball in npm's cache (npm ci put it there), and the install is patched.
test('--rehash records a new change and patches the install with it', () => {
  const target = 'dist/chunks/src-D766riLN.es.js';
  const dir = project((root) => {
    const installedText = readFileSync(join(root, 'node_modules/superdoc', target), 'utf8');
    const from = installedText.slice(0, 200);
    writeFileSync(join(root, 'document-engine/patches/zz-newer.json'), JSON.stringify({ why: 'a newer change', targets: [target], from, to: `${from}/* newer */` }));
  });
  const before = JSON.parse(readFileSync(join(dir, 'document-engine/engine.json'), 'utf8'));
  const rehash = run(dir, '--rehash');
  expect(rehash.stderr).toBe('');
  expect(rehash.status).toBe(0);
  const after = JSON.parse(readFileSync(join(dir, 'document-engine/engine.json'), 'utf8'));
  expect(after.files[target].published).toBe(before.files[target].published);
  expect(after.files[target].patched).not.toBe(before.files[target].patched);
  expect(readFileSync(join(dir, 'node_modules/superdoc', target), 'utf8')).toContain('/* newer */');
  expect(run(dir, '--check').status).toBe(0);
});

// The series reads in the order it applies: a numbered folder per concern,
// each of its changes numbered from 001 on, and a README that names every folder.
test('the change files are a series of numbered concern folders, each numbered in the order it applies', () => {
  const patches = resolve(__dirname, '../document-engine/patches');
  const names = changeFileNames(patches);
  const folders = new Map<string, number[]>();
  for (const name of names) {
    const match = /^(\d{2}-[a-z-]+)\/(\d{3})-[a-z0-9][a-z0-9.-]*\.json$/.exec(name);
    expect(match, name).not.toBeNull();
    folders.set(match![1], [...(folders.get(match![1]) ?? []), Number(match![2])]);
  }
  expect([...folders.keys()].map((folder) => Number(folder.slice(0, 2)))).toEqual([...folders.keys()].map((_, at) => at + 1));
  for (const [folder, numbers] of folders) expect(numbers, folder).toEqual(numbers.map((_, at) => at + 1));
  const readme = readFileSync(join(patches, 'README.md'), 'utf8');
  for (const folder of folders.keys()) expect(readme, folder).toContain(`\`${folder}\``);
});
