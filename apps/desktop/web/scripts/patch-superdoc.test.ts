// @vitest-environment node
// The install-time patch refuses any package it was not made for.
import { spawnSync } from 'node:child_process';
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { afterEach, expect, test } from 'vitest';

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
])('%s stops the install', (_name, edit, message) => {
  const result = run(project(edit));
  expect(result.status).not.toBe(0);
  expect(result.stderr).toContain(message);
});
