// @vitest-environment node
// The install-time patch refuses any package it was not made for.
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterEach, expect, test, vi } from 'vitest';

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
// patched), then patch that copy: it must pass through the published sha256
// and end at the patched one, so the change files and engine.json agree.
test('the change files turn the published build into the patched one', () => {
  let listed = 0;
  const dir = project((root) => {
    const engine = JSON.parse(readFileSync(join(root, 'document-engine/engine.json'), 'utf8'));
    listed = Object.keys(engine.files).length;
    const patches = join(root, 'document-engine/patches');
    const changes = readdirSync(patches).sort().map((name) => JSON.parse(readFileSync(join(patches, name), 'utf8')));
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
  });
  expect(run(dir, '--check').status).not.toBe(0);
  const patched = run(dir);
  expect(patched.stderr).toBe('');
  // every listed file was put back to its published form, so every one is patched again
  expect(patched.stdout).toContain(`patched (${listed} files)`);
  expect(run(dir, '--check').status).toBe(0);
});
