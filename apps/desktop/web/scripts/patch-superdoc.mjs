#!/usr/bin/env node
// Install-time patch of the exact-pinned `superdoc` package: the engine's
// version text carries this application's build suffix, which the engine
// writes into every saved document ("SuperdocVersion"), and two export faults
// are mended (lost table cells; comments with images that could not be saved).
//
// The patch only applies to the one published build it was made for: the
// installed package must carry the registry checksum below, and every file
// must hash to its known original (or to its known patched form, when the
// patch already ran). Anything else stops the install with an error, so an
// upgraded or altered package can never be patched blindly.
//
// Run by `npm ci` / `npm install` as the project's postinstall script;
// `node scripts/patch-superdoc.mjs --check` only verifies.
import { createHash } from 'node:crypto';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const ENGINE_VERSION = '1.45.0';
const ENGINE_INTEGRITY =
  'sha512-MwmDyhaZkhGBvtuH87PoN4WyXBfALIZMs+KoXhJdU+feenkkKooMoxbFIHFOpEohBPmcXydarEdSb3liG+VdFw==';
export const ENGINE_VERSION_TEXT = '1.45.0-vrel.29';

const versionConstant = {
  from: 'var CURRENT_APP_VERSION = "1.45.0";',
  to: `var CURRENT_APP_VERSION = "${ENGINE_VERSION_TEXT}";`,
};
const instanceVersion = { from: 'this.version = "1.45.0";', to: `this.version = "${ENGINE_VERSION_TEXT}";` };
const reportedVersion = {
  from: 'function getSuperdocVersion() {\n\ttry {\n\t\treturn "1.45.0";',
  to: `function getSuperdocVersion() {\n\ttry {\n\t\treturn "${ENGINE_VERSION_TEXT}";`,
};

// A table whose grid lists fewer columns than its rows hold (Word writes a
// grid column without a width, which the reader drops) was exported cut down
// to the grid, losing the cells beyond it. The grid is only trusted when it
// covers every row.
const gridCoversRows = {
  from: 'const preferTableGrid = node.attrs?.userEdited !== true && grid.length > 0;',
  to:
    'const preferTableGrid = node.attrs?.userEdited !== true && grid.length > 0 && (node.content || []).every((row) => row?.type !== "tableRow" || ' +
    '(row.content || []).reduce((n, cell) => n + Math.max(1, cell?.attrs?.colspan || 1), 0) + (Number(row.attrs?.tableRowProperties?.gridBefore) || 0) <= grid.length);',
};

// A comment holding an image could not be written at all: its paragraphs are
// translated without a relationship list, and the image writer pushes onto it.
// The comment part keeps its own relationships from the opened file, so the
// image's existing id stays valid; a scratch list is all the writer needs.
const commentRelationships = {
  from: '.map((node) => translator.decode({\n\t\teditor,\n\t\tnode\n\t})).filter(Boolean);\n\tconst attributes = {\n\t\t"w:id": String(commentId),',
  to: '.map((node) => translator.decode({\n\t\teditor,\n\t\tnode,\n\t\trelationships: []\n\t})).filter(Boolean);\n\tconst attributes = {\n\t\t"w:id": String(commentId),',
};

// Each file: its sha256 as published, its sha256 once patched, and the edits.
const FILES = [
  {
    path: 'dist/chunks/SuperConverter-C_k6Kyxn.es.js',
    original: '4f9bf48923b21d3a4476a6e25bdd6bb7357fc8bfb7fea0d1609249ad8cf0cf2d',
    patched: 'aac84d3df0bd7a73e54a318153aae5426a33cc77bb8ecc18cb87c583e75410c7',
    edits: [versionConstant, gridCoversRows, commentRelationships],
  },
  {
    path: 'dist/chunks/SuperConverter-CMnYbU3R.cjs',
    original: 'b7c506d72db05bfe987e92dd1bce79a64004337e85cafb02dc47f985aa58ddf1',
    patched: '52de4521544e9c2bbb6b1fb27226dd41a409f4f96cc7fc5f4651ee8dbb005463',
    edits: [versionConstant, gridCoversRows, commentRelationships],
  },
  {
    path: 'dist/chunks/create-theme-C1xpGtGM.es.js',
    original: '15a821b8dde21b95ea57134d6168219e15b566117d57278906003052fa4a1dec',
    patched: '3c740162f8b8daa8c5eca626890924c11369bf32cf6796f191a4200480cfb1be',
    edits: [instanceVersion],
  },
  {
    path: 'dist/chunks/create-theme-Mny0hKZH.cjs',
    original: 'a7c1da33ca76dc0cc8424fa0fb4af1e86458b5f362759d804321c9bbf1607067',
    patched: '509553242940d0b57e7260c448c3215f650c5d7e17e708ce681997d9ab27206c',
    edits: [instanceVersion],
  },
  {
    path: 'dist/chunks/src-D766riLN.es.js',
    original: '8b81e878033d55794ffe13484a768c219ed80f7a87b0ae9f48e67dfb49ccbbaf',
    patched: '484d1cfcd809e954f9485488d5af0b28f70d4f204bfbf117c2a61e4c39fd756f',
    edits: [versionConstant, reportedVersion],
  },
  {
    path: 'dist/chunks/src-DOBbTamm.cjs',
    original: '2c0c217aae1525f2ab63bf0a239eb67efad75c25cbb197479d42daab4bd32589',
    patched: '0da90d1f5496e81071ab0f423c13b9b067588afcc4ee2048a504c7905f2dfc9a',
    edits: [versionConstant, reportedVersion],
  },
];

const sha256 = (text) => createHash('sha256').update(text).digest('hex');

function fail(message) {
  console.error(`patch-superdoc: ${message}`);
  process.exit(1);
}

function installedIntegrity(projectDir) {
  // npm records the checksum of every installed tarball in the hidden lockfile.
  const hidden = join(projectDir, 'node_modules', '.package-lock.json');
  const lock = existsSync(hidden) ? hidden : join(projectDir, 'package-lock.json');
  if (!existsSync(lock)) return null;
  const entry = JSON.parse(readFileSync(lock, 'utf8')).packages?.['node_modules/superdoc'];
  return entry?.integrity ?? null;
}

function applyEdits(text, edits, path) {
  let out = text;
  for (const { from, to } of edits) {
    const at = out.indexOf(from);
    if (at < 0 || out.indexOf(from, at + 1) >= 0) fail(`${path}: expected exactly one occurrence of ${JSON.stringify(from)}`);
    out = out.slice(0, at) + to + out.slice(at + from.length);
  }
  return out;
}

export function patchSuperdoc(projectDir, { checkOnly = false, print = false } = {}) {
  const packageDir = join(projectDir, 'node_modules', 'superdoc');
  const manifestPath = join(packageDir, 'package.json');
  if (!existsSync(manifestPath)) fail(`superdoc is not installed under ${projectDir}/node_modules`);
  const version = JSON.parse(readFileSync(manifestPath, 'utf8')).version;
  if (version !== ENGINE_VERSION) fail(`superdoc ${version} is installed; this patch is for ${ENGINE_VERSION} only`);
  const integrity = installedIntegrity(projectDir);
  if (integrity !== ENGINE_INTEGRITY) fail(`superdoc's checksum ${integrity} is not the one this patch was made for`);

  let changed = 0;
  for (const file of FILES) {
    const full = join(packageDir, file.path);
    if (!existsSync(full)) fail(`${file.path} is missing from the installed package`);
    const text = readFileSync(full, 'utf8');
    const hash = sha256(text);
    if (print) {
      const next = applyEdits(text, file.edits, file.path);
      console.log(file.path, hash, sha256(next));
      continue;
    }
    if (hash === file.patched) continue;
    if (hash !== file.original) fail(`${file.path} has sha256 ${hash}, neither the published nor the patched file`);
    if (checkOnly) fail(`${file.path} is not patched`);
    const next = applyEdits(text, file.edits, file.path);
    if (sha256(next) !== file.patched) fail(`${file.path}: the patched file does not have the expected sha256`);
    writeFileSync(full, next);
    changed += 1;
  }
  return changed;
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const projectDir = join(dirname(fileURLToPath(import.meta.url)), '..');
  const checkOnly = process.argv.includes('--check');
  const print = process.argv.includes('--print-hashes');
  const changed = patchSuperdoc(projectDir, { checkOnly, print });
  if (!print) console.log(`patch-superdoc: superdoc ${ENGINE_VERSION} ${changed ? `patched (${changed} files)` : 'already patched'}; version text ${ENGINE_VERSION_TEXT}`);
}
