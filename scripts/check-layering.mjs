#!/usr/bin/env node
// Checks the direction of every include of the host and every import of the
// page against the layering the code is built in, and prints each one that
// runs against it. Exit status 1 when any does.
//
// Host: the program -> lib -> the subsystem folders -> platform interfaces
// -> common. A subsystem includes another only through the interfaces it is
// built on (the cloud client for the account, the assistant and the
// updater), and the dispatcher includes none: it gets every command from
// the table start-up merges. Only platform/linux includes GTK, WebKit, libsecret, fontconfig
// or FreeType. Test doubles (testing/) are for tests only.
//
// Page: shell -> {documents, account, assistant} -> {document-engine,
// styles}. Of the shell, only the bridge client (shell/ipc) and the command
// map beside it are imported from below. The engine module imports neither
// React nor the bridge client; styles import only styles. Test support
// (tests/) is for tests only.
//
// Usage: node scripts/check-layering.mjs [checkout root]
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, extname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = resolve(process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..'));
const hostDir = join(root, 'apps/desktop/host');
const webDir = join(root, 'apps/desktop/web');
const problems = [];

function walk(dir, keep, out = []) {
  if (!existsSync(dir)) return out;
  for (const name of readdirSync(dir)) {
    if (name === 'node_modules' || name === 'dist' || name.startsWith('.')) continue;
    const path = join(dir, name);
    if (statSync(path).isDirectory()) walk(path, keep, out);
    else if (keep(path)) out.push(path);
  }
  return out;
}

const posix = (path) => path.split(sep).join('/');

// --- host ---------------------------------------------------------------

const SUBSYSTEMS = ['file_session', 'cloud/client', 'cloud/auth', 'cloud/credentials', 'cloud/commands', 'cloud/ai', 'updater'];
// The interfaces a subsystem may use of another.
const SUBSYSTEM_USES = {
  'cloud/credentials': ['cloud/client'],
  'cloud/auth': ['cloud/client', 'cloud/credentials'],
  'cloud/ai': ['cloud/client', 'cloud/auth'],
  'cloud/commands': ['cloud/client', 'cloud/auth', 'cloud/ai'],
  updater: ['cloud/client'],
};
const PLATFORM_LIBRARIES = /^(gtk|gdk|gdk-pixbuf|glib|gio|gobject|webkit2?|jsc|libsecret|fontconfig|freetype2?)\/|^(glib|glib-object|gio|ft2build)\.h$|^FT_/;

// The unit a host file belongs to, or null for files the rules do not cover.
function hostUnit(path) {
  if (path === 'main.cpp') return 'program';
  for (const unit of ['lib', 'common', 'testing', 'platform/linux']) if (path.startsWith(unit + '/')) return unit;
  if (path.startsWith('platform/')) return 'platform';
  for (const unit of SUBSYSTEMS) if (path.startsWith(unit + '/')) return unit;
  return null;
}

function hostAllows(from, to) {
  if (from === to || to === 'common') return true;
  if (from === 'testing') return to !== 'program';
  if (to === 'testing') return false; // tests are told apart by the caller
  if (to === 'platform/linux') return false;
  switch (from) {
    case 'program':
      return to === 'lib';
    case 'lib':
      return to === 'platform' || SUBSYSTEMS.includes(to);
    case 'platform':
      return false;
    case 'platform/linux':
      return to === 'platform';
    default: // a subsystem
      return to === 'platform' || (SUBSYSTEM_USES[from] ?? []).includes(to);
  }
}

for (const file of walk(hostDir, (p) => /\.(cpp|hpp|h|in)$/.test(p))) {
  const path = posix(relative(hostDir, file));
  const unit = hostUnit(path);
  if (!unit) continue;
  const isTest = /_test\.cpp$/.test(path);
  readFileSync(file, 'utf8').split('\n').forEach((line, index) => {
    const match = /^\s*#\s*include\s*([<"])([^>"]+)[>"]|^\s*#\s*include\s+(FT_\w+)/.exec(line);
    if (!match) return;
    const where = `apps/desktop/host/${path}:${index + 1}`;
    const target = match[3] ?? match[2];
    if (match[1] !== '"') {
      if (PLATFORM_LIBRARIES.test(target) && unit !== 'platform/linux')
        problems.push(`${where}: includes <${target}>; only platform/linux may use the platform's libraries`);
      return;
    }
    const targetUnit = hostUnit(target);
    if (!targetUnit) {
      if (!existsSync(join(hostDir, target)) && !target.includes('/')) return; // a generated file beside it
      problems.push(`${where}: includes "${target}", which belongs to no layer`);
      return;
    }
    if (targetUnit === 'testing' && (isTest || unit === 'testing')) return;
    // A subsystem's tests may drive its commands through the real dispatcher.
    if (isTest && targetUnit === 'lib') return;
    if (/^lib\/command_dispatch\.(cpp|hpp)$/.test(path) && SUBSYSTEMS.includes(targetUnit))
      problems.push(`${where}: the dispatcher includes "${target}"; it gets every command from the merged table`);
    else if (!hostAllows(unit, targetUnit))
      problems.push(`${where}: ${unit} includes "${target}" (${targetUnit}), against the layering`);
  });
}

// --- page ---------------------------------------------------------------

const PAGE_UNITS = ['shell', 'documents', 'account', 'assistant', 'document-engine', 'styles', 'tests'];
const FEATURES = ['documents', 'account', 'assistant'];
// What the shell offers the folders below it.
const SHELL_EXPORTS = ['shell/ipc', 'shell/commandMap'];
const REACT_PACKAGES = /^(react|react-dom)(\/|$)/;

const pageUnit = (path) => PAGE_UNITS.find((unit) => path.startsWith(unit + '/')) ?? null;

function resolveModule(fromFile, specifier) {
  const base = resolve(dirname(fromFile), specifier);
  for (const candidate of [base, ...['.ts', '.tsx', '.js', '.mjs', '/index.ts', '/index.tsx'].map((e) => base + e)])
    if (existsSync(candidate) && statSync(candidate).isFile()) return candidate;
  return base;
}

function pageAllows(from, to, target) {
  if (from === to) return true;
  if (to === 'tests') return false; // tests are told apart by the caller
  switch (from) {
    case 'shell':
      return to !== 'tests';
    case 'documents':
    case 'account':
    case 'assistant':
      if (to === 'shell') return SHELL_EXPORTS.includes(target.replace(/\.(ts|tsx)$/, ''));
      return FEATURES.includes(to) || to === 'document-engine' || to === 'styles';
    case 'document-engine':
    case 'styles':
      return false;
    case 'tests':
      return true;
    default:
      return false;
  }
}

const importPattern = /\b(?:from\s*|import\s*\(\s*|import\s+)(['"])([^'"\n]+)\1/g;
for (const file of walk(webDir, (p) => /\.(ts|tsx|mjs|js)$/.test(p) && !p.endsWith('.d.ts'))) {
  const path = posix(relative(webDir, file));
  const unit = pageUnit(path);
  if (!unit) continue;
  const isTest = /\.test\.(ts|tsx)$/.test(path);
  const lines = readFileSync(file, 'utf8').split('\n');
  lines.forEach((line, index) => {
    if (/^\s*(\/\/|\*)/.test(line)) return;
    for (const match of line.matchAll(importPattern)) {
      const specifier = match[2];
      const where = `apps/desktop/web/${path}:${index + 1}`;
      if (!specifier.startsWith('.')) {
        if (unit === 'document-engine' && !isTest && REACT_PACKAGES.test(specifier))
          problems.push(`${where}: the engine module imports '${specifier}'; it must not depend on React`);
        continue;
      }
      const targetFile = resolveModule(file, specifier);
      const target = posix(relative(webDir, targetFile));
      const targetUnit = pageUnit(target);
      if (!targetUnit) continue;
      if (unit === 'document-engine' && !isTest && target.endsWith('.tsx'))
        problems.push(`${where}: the engine module imports the React component ${target}`);
      if (targetUnit === 'tests' && (isTest || unit === 'tests')) continue;
      if (!pageAllows(unit, targetUnit, target))
        problems.push(`${where}: ${unit} imports ${target}, against the layering`);
    }
  });
}

if (problems.length > 0) {
  for (const problem of problems) console.error(problem);
  console.error(`${problems.length} include(s) or import(s) against the layering`);
  process.exit(1);
}
console.log('layering: every include and import runs downwards');
