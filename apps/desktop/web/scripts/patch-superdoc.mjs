#!/usr/bin/env node
// Install-time patch of the exact-pinned `superdoc` package.
//
// What is patched is data, not code: `document-engine/engine.json` names the
// one published build the patches are made for (version, registry checksum,
// the version text this application writes into saved documents) and, for
// every file touched, its sha256 as published and once patched. Each change
// is a file of its own under `document-engine/patches/` (why, targets, from,
// to), in a folder per concern; the series applies in the order the names,
// folder and file, sort (its README says what each folder is for and how to
// add a change). `@VERSION_TEXT@` in a change's `to` stands for the version
// text.
//
// The patch only applies to that one build: the installed package must carry
// the registry checksum, and every file must hash to its published or to its
// patched form. Anything else, or a change file that is not well formed, stops
// the install with an error, so an upgraded or altered package can never be
// patched blindly.
//
// Run by `npm ci` / `npm install` as the project's postinstall script;
// `node scripts/patch-superdoc.mjs --check` only verifies, and
// `--print-hashes` prints each file's current and patched sha256, and
// `--rehash` writes them: it takes the published files from the registry's
// tarball (npm's cache, checked against the registry checksum), applies every
// change file to them, records each target's published and patched sha256 in
// engine.json (adding and dropping targets as the change files name them) and
// puts the patched files in place. It is how a new or edited change file is
// taken into engine.json.
//
// `npm run build` runs the check first: an install that skipped its scripts
// (`--ignore-scripts`), or one made before the change files last changed,
// would otherwise build the program with an engine that lacks the changes the
// application relies on, and no error. The check names every file that is not
// in its patched form and says how to put the patches in place.
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const VERSION_TEXT_TOKEN = '@VERSION_TEXT@';
const CHANGE_KEYS = ['why', 'targets', 'from', 'to'];

const sha256 = (text) => createHash('sha256').update(text).digest('hex');

// What to do when the installed engine is not the patched one.
const REINSTALL =
  'The build needs the engine as the install patches it. Install it again: scripts/install-deps.sh from the repository root, ' +
  'or `npm ci` in apps/desktop/web (with install scripts allowed: not --ignore-scripts).';

let checking = false;

function fail(message) {
  console.error(`patch-superdoc: ${message}`);
  if (checking) console.error(`patch-superdoc: ${REINSTALL}`);
  process.exit(1);
}

function readJson(path) {
  if (!existsSync(path)) fail(`${path} is missing`);
  try {
    return JSON.parse(readFileSync(path, 'utf8'));
  } catch (error) {
    fail(`${path} is not valid JSON: ${error.message}`);
  }
}

const isText = (value) => typeof value === 'string' && value.length > 0;
const isHash = (value) => typeof value === 'string' && /^[0-9a-f]{64}$/.test(value);

/** The engine description: which build, which version text, which files. */
export function readEngine(projectDir) {
  const path = join(projectDir, 'document-engine', 'engine.json');
  const engine = readJson(path);
  for (const key of ['package', 'version', 'integrity', 'versionText']) {
    if (!isText(engine?.[key])) fail(`${path}: "${key}" must be a non-empty text`);
  }
  if (typeof engine.files !== 'object' || engine.files === null || Array.isArray(engine.files)) fail(`${path}: "files" must be an object`);
  for (const [file, hashes] of Object.entries(engine.files)) {
    if (!isHash(hashes?.published) || !isHash(hashes?.patched)) fail(`${path}: ${file} needs a "published" and a "patched" sha256`);
  }
  return engine;
}

/**
 * The change files' names (relative to `dir`), in the order they apply: the
 * series is a folder per concern, and the names, folder and file, sort as they
 * apply. A change file loose beside the folders sorts among them by its name.
 */
export function changeFileNames(dir) {
  const names = [];
  for (const entry of readdirSync(dir, { withFileTypes: true })) {
    if (entry.isDirectory()) {
      for (const name of readdirSync(join(dir, entry.name))) if (name.endsWith('.json')) names.push(`${entry.name}/${name}`);
    } else if (entry.name.endsWith('.json')) names.push(entry.name);
  }
  return names.sort();
}

/** Every change file, in the order the series applies them, checked against the engine's file list. */
export function readChanges(projectDir, engine, { anyTarget = false } = {}) {
  const dir = join(projectDir, 'document-engine', 'patches');
  if (!existsSync(dir)) fail(`${dir} is missing`);
  const names = changeFileNames(dir);
  const changes = names.map((name) => {
    const change = readJson(join(dir, name));
    const keys = Object.keys(change ?? {}).sort();
    if (keys.join() !== [...CHANGE_KEYS].sort().join()) fail(`${name}: a change has exactly the keys ${CHANGE_KEYS.join(', ')}`);
    if (!isText(change.why) || !isText(change.from) || typeof change.to !== 'string') fail(`${name}: "why" and "from" must be non-empty texts, "to" a text`);
    if (!Array.isArray(change.targets) || change.targets.length === 0) fail(`${name}: "targets" must list at least one file`);
    for (const target of change.targets) {
      if (!anyTarget && !Object.hasOwn(engine.files, target)) fail(`${name}: ${target} is not listed in engine.json`);
    }
    return { name, ...change, to: change.to.split(VERSION_TEXT_TOKEN).join(engine.versionText) };
  });
  for (const file of Object.keys(engine.files)) {
    if (!anyTarget && !changes.some((change) => change.targets.includes(file))) fail(`engine.json lists ${file}, but no change targets it`);
  }
  return changes;
}

function installedIntegrity(projectDir, packageName) {
  // npm records the checksum of every installed tarball in the hidden lockfile.
  const hidden = join(projectDir, 'node_modules', '.package-lock.json');
  const lock = existsSync(hidden) ? hidden : join(projectDir, 'package-lock.json');
  if (!existsSync(lock)) return null;
  const entry = JSON.parse(readFileSync(lock, 'utf8')).packages?.[`node_modules/${packageName}`];
  return entry?.integrity ?? null;
}

function applyChanges(text, changes, path) {
  let out = text;
  for (const { name, from, to } of changes) {
    const at = out.indexOf(from);
    if (at < 0 || out.indexOf(from, at + 1) >= 0) fail(`${path}: ${name} expects exactly one occurrence of ${JSON.stringify(from)}`);
    out = out.slice(0, at) + to + out.slice(at + from.length);
  }
  return out;
}

export function patchSuperdoc(projectDir, { checkOnly = false, print = false } = {}) {
  checking = checkOnly;
  const engine = readEngine(projectDir);
  const changes = readChanges(projectDir, engine);
  const packageDir = join(projectDir, 'node_modules', engine.package);
  const manifestPath = join(packageDir, 'package.json');
  if (!existsSync(manifestPath)) fail(`${engine.package} is not installed under ${join(projectDir, 'node_modules')}`);
  const version = JSON.parse(readFileSync(manifestPath, 'utf8')).version;
  if (version !== engine.version) fail(`${engine.package} ${version} is installed; this patch is for ${engine.version} only`);
  const integrity = installedIntegrity(projectDir, engine.package);
  if (integrity !== engine.integrity) fail(`${engine.package}'s checksum ${integrity} is not the one this patch was made for`);

  let changed = 0;
  const unpatched = [];
  for (const [path, hashes] of Object.entries(engine.files)) {
    const full = join(packageDir, path);
    if (!existsSync(full)) fail(`${path} is missing from the installed package`);
    const text = readFileSync(full, 'utf8');
    const hash = sha256(text);
    if (checkOnly) {
      if (hash === hashes.published) unpatched.push(`${path} is not patched (it is the published file)`);
      else if (hash !== hashes.patched) unpatched.push(`${path} is stale: patched for other change files, or changed since the install (sha256 ${hash})`);
      continue;
    }
    const edits = changes.filter((change) => change.targets.includes(path));
    if (print) {
      // Hashes are printed for the published file; an already patched one is
      // reported as it is, since its published text is gone.
      console.log(path, hash, hash === hashes.patched ? '(already patched)' : sha256(applyChanges(text, edits, path)));
      continue;
    }
    if (hash === hashes.patched) continue;
    if (hash !== hashes.published) fail(`${path} has sha256 ${hash}, neither the published nor the patched file`);
    const next = applyChanges(text, edits, path);
    if (sha256(next) !== hashes.patched) fail(`${path}: the patched file does not have the expected sha256`);
    writeFileSync(full, next);
    changed += 1;
  }
  if (unpatched.length > 0) {
    fail(`${engine.package} ${engine.version} under ${packageDir} lacks its install-time patches (${unpatched.length} of ${Object.keys(engine.files).length} files):\n  ${unpatched.join('\n  ')}`);
  }
  return { changed, engine };
}

/** The published package from the registry's tarball (npm's cache first), checked against its checksum. */
function withPublishedPackage(engine, use) {
  const dir = mkdtempSync(join(tmpdir(), 'superdoc-published-'));
  try {
    const pack = spawnSync('npm', ['pack', `${engine.package}@${engine.version}`, '--prefer-offline', '--silent', '--pack-destination', dir], {
      encoding: 'utf8',
    });
    if (pack.status !== 0) fail(`npm pack ${engine.package}@${engine.version} failed: ${pack.stderr.trim()}`);
    const tarball = join(dir, pack.stdout.trim().split('\n').pop());
    const integrity = `sha512-${createHash('sha512').update(readFileSync(tarball)).digest('base64')}`;
    if (integrity !== engine.integrity) fail(`the registry's ${engine.package} ${engine.version} has checksum ${integrity}, not ${engine.integrity}`);
    const untar = spawnSync('tar', ['-xzf', tarball, '-C', dir], { encoding: 'utf8' });
    if (untar.status !== 0) fail(`unpacking ${tarball} failed: ${untar.stderr.trim()}`);
    return use(join(dir, 'package'));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

export function rehashSuperdoc(projectDir) {
  const engine = readEngine(projectDir);
  const changes = readChanges(projectDir, engine, { anyTarget: true });
  const packageDir = join(projectDir, 'node_modules', engine.package);
  const targets = [...new Set([...Object.keys(engine.files), ...changes.flatMap((change) => change.targets)])];
  const files = {};
  withPublishedPackage(engine, (published) => {
    for (const path of targets) {
      const source = join(published, path);
      if (!existsSync(source)) fail(`${path} is not in the published package`);
      const text = readFileSync(source, 'utf8');
      const edits = changes.filter((change) => change.targets.includes(path));
      const next = applyChanges(text, edits, path);
      if (edits.length > 0) files[path] = { published: sha256(text), patched: sha256(next) };
      if (existsSync(packageDir)) writeFileSync(join(packageDir, path), next);
    }
  });
  writeFileSync(join(projectDir, 'document-engine', 'engine.json'), `${JSON.stringify({ ...engine, files }, null, 2)}\n`);
  return { engine, files };
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const projectDir = join(dirname(fileURLToPath(import.meta.url)), '..');
  const checkOnly = process.argv.includes('--check');
  const print = process.argv.includes('--print-hashes');
  if (process.argv.includes('--rehash')) {
    const { engine, files } = rehashSuperdoc(projectDir);
    console.log(`patch-superdoc: engine.json lists ${Object.keys(files).length} patched files of ${engine.package} ${engine.version}; the installed files are patched`);
    process.exit(0);
  }
  const { changed, engine } = patchSuperdoc(projectDir, { checkOnly, print });
  if (checkOnly) {
    console.log(`patch-superdoc: ${engine.package} ${engine.version} carries every patch (${Object.keys(engine.files).length} files); version text ${engine.versionText}`);
  } else if (!print) {
    console.log(
      `patch-superdoc: ${engine.package} ${engine.version} ${changed ? `patched (${changed} files)` : 'already patched'}; version text ${engine.versionText}`,
    );
  }
}
