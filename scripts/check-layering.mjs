#!/usr/bin/env node
// Checks the direction of every include of the host and every import of the
// page against the layering the code is built in, and prints each one that
// runs against it. Exit status 1 when any does.
//
// Host: the program -> lib -> the subsystem folders -> platform interfaces
// -> common. A subsystem includes another only through the interfaces it is
// built on (the cloud client for the account, the assistant and the
// updater), and the dispatcher includes none: it gets every command from
// the table start-up merges. common includes only common. Only
// platform/linux includes the GTK stack (GTK, GDK, GLib, cairo, pango, X11,
// …), WebKit, libsoup, libsecret, fontconfig or FreeType. Test doubles
// (testing/) are for tests only. Includes are followed through the headers
// they name: what a header pulls in counts for every file that includes it.
//
// Page: shell -> {documents, account, assistant} -> {document-engine,
// styles}. Of the shell, only the bridge client (shell/ipc) and the command
// map beside it are imported from below. The engine module imports neither
// React nor the bridge client; styles import only styles. Test support
// (tests/) is for tests only. Imports are read from the whole text (an
// import may span lines); an import whose module is computed cannot be
// checked and is refused. No module of the page imports itself through
// others, not even for types only: a circle is one module cut in two.
//
// Usage: node scripts/check-layering.mjs [checkout root]
import { existsSync, readdirSync, readFileSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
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
// Folders and top-level headers of the platform's libraries (pkg-config puts
// versioned folders such as gtk-3.0/ or libsoup-3.0/ on the include path).
const PLATFORM_LIBRARIES =
  /^(gtk|gdk|gdk-pixbuf|glib|gio|gobject|gmodule|webkit2?|webkitgtk|jsc|javascriptcore|libsoup|soup|libsecret|fontconfig|freetype2?|cairo|pango|harfbuzz|atk|X11|xkbcommon|epoxy)([-.\d]*)\//i;
const PLATFORM_HEADERS = /^(glib|glib-object|gio|gmodule|ft2build|cairo|cairo-\w+|pango\w*|hb|hb-\w+|atk|gtk|gdk|webkit2|libsoup|fontconfig)\.h$|^FT_/;
const HOST_SOURCES = /\.(cpp|cc|cxx|c|ipp|hpp|hh|hxx|h|in)$/;

// The unit a host file belongs to, or null for files the rules do not cover.
function hostUnit(path) {
  if (path === 'main.cpp') return 'program';
  for (const unit of ['lib', 'common', 'testing', 'platform/linux']) if (path.startsWith(unit + '/')) return unit;
  if (path.startsWith('platform/')) return 'platform';
  for (const unit of SUBSYSTEMS) if (path.startsWith(unit + '/')) return unit;
  return null;
}

function hostAllows(from, to) {
  if (from === to) return true;
  if (from === 'common') return false;
  if (to === 'common') return true;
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

// The file a quoted include names: beside the including file first, as the
// compiler looks, else from the host's root.
function resolveInclude(fromPath, target) {
  const beside = posix(join(dirname(fromPath), target));
  if (!beside.startsWith('..') && existsSync(join(hostDir, beside))) return beside;
  return posix(join('.', target));
}

// What a unit reaches through the headers of the units it may include.
function hostReaches(from, to) {
  if (hostAllows(from, to)) return true;
  if (from === 'testing' || from === 'common' || from === 'platform') return false;
  const seen = new Set([from]);
  const queue = [from];
  while (queue.length > 0) {
    const unit = queue.shift();
    for (const next of ['lib', 'platform', ...SUBSYSTEMS]) {
      if (seen.has(next) || !hostAllows(unit, next)) continue;
      if (next === to || hostAllows(next, to)) return true;
      seen.add(next);
      queue.push(next);
    }
  }
  return false;
}

// Every host file's quoted includes, resolved: the graph the transitive checks walk.
const hostIncludes = new Map();
for (const file of walk(hostDir, (p) => HOST_SOURCES.test(p))) {
  const path = posix(relative(hostDir, file));
  const unit = hostUnit(path);
  const includes = [];
  hostIncludes.set(path, includes);
  if (!unit) continue;
  const isTest = /_test\.(cpp|cc|cxx)$/.test(path);
  readFileSync(file, 'utf8').split('\n').forEach((line, index) => {
    const match = /^\s*#\s*include\s*([<"])([^>"]+)[>"]|^\s*#\s*include\s+(FT_\w+)/.exec(line);
    if (!match) return;
    const where = `apps/desktop/host/${path}:${index + 1}`;
    const named = match[3] ?? match[2];
    if (match[1] !== '"') {
      if ((PLATFORM_LIBRARIES.test(named) || PLATFORM_HEADERS.test(named)) && unit !== 'platform/linux')
        problems.push(`${where}: includes <${named}>; only platform/linux may use the platform's libraries`);
      return;
    }
    const target = resolveInclude(path, named);
    const targetUnit = hostUnit(target);
    if (!targetUnit) {
      if (!existsSync(join(hostDir, target)) && !named.includes('/')) return; // a generated file beside it
      problems.push(`${where}: includes "${named}", which belongs to no layer`);
      return;
    }
    includes.push({ target, where });
    if (targetUnit === 'testing' && (isTest || unit === 'testing')) return;
    // A subsystem's tests may drive its commands through the real dispatcher.
    if (isTest && targetUnit === 'lib') return;
    if (/^lib\/command_dispatch\.(cpp|hpp)$/.test(path) && SUBSYSTEMS.includes(targetUnit))
      problems.push(`${where}: the dispatcher includes "${named}"; it gets every command from the merged table`);
    else if (!hostAllows(unit, targetUnit))
      problems.push(`${where}: ${unit} includes "${named}" (${targetUnit}), against the layering`);
  });
}

// Through the headers: what each file pulls in with the headers it includes.
// A direct include that is itself against the layering is reported above
// and not followed again.
for (const [path, direct] of hostIncludes) {
  const unit = hostUnit(path);
  if (!unit || unit === 'testing' || /_test\.(cpp|cc|cxx)$/.test(path)) continue;
  const dispatcher = /^lib\/command_dispatch\.(cpp|hpp)$/.test(path);
  const seen = new Set([path]);
  const queue = direct.filter(({ target }) => hostAllows(unit, hostUnit(target))).map(({ target, where }) => ({ file: target, where, chain: [target] }));
  const reported = new Set();
  while (queue.length > 0) {
    const { file, where, chain } = queue.shift();
    if (seen.has(file)) continue;
    seen.add(file);
    for (const { target } of hostIncludes.get(file) ?? []) {
      const targetUnit = hostUnit(target);
      const through = [...chain, target];
      if (chain.length >= 1 && !seen.has(target)) {
        const againstDispatcher = dispatcher && SUBSYSTEMS.includes(targetUnit);
        const against = targetUnit !== 'testing' && !hostReaches(unit, targetUnit);
        if ((againstDispatcher || against) && !reported.has(targetUnit)) {
          reported.add(targetUnit);
          problems.push(
            againstDispatcher
              ? `${where}: the dispatcher pulls in "${target}" through ${chain.join(' -> ')}; it gets every command from the merged table`
              : `${where}: ${unit} pulls in "${target}" (${targetUnit}) through ${chain.join(' -> ')}, against the layering`,
          );
        }
      }
      queue.push({ file: target, where, chain: through });
    }
  }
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

// Static, side-effect and dynamic imports, re-exports; the module name in
// quotes or in a template literal; spaces and line breaks allowed inside.
const importPattern = /\b(?:from\s*|import\s*\(\s*|import\s+)(['"`])([^'"`\n]*)\1/g;
// The page's modules (tests and test support left out) and what each imports, for the circles.
const pageImports = new Map();
for (const file of walk(webDir, (p) => /\.(ts|tsx|mjs|js)$/.test(p) && !p.endsWith('.d.ts'))) {
  const path = posix(relative(webDir, file));
  const unit = pageUnit(path);
  if (!unit) continue;
  const isTest = /\.test\.(ts|tsx)$/.test(path);
  const text = readFileSync(file, 'utf8');
  const lines = text.split('\n');
  const lineStarts = [0];
  for (let i = 0; i < text.length; i += 1) if (text[i] === '\n') lineStarts.push(i + 1);
  const lineOf = (offset) => {
    let low = 0;
    let high = lineStarts.length - 1;
    while (low < high) {
      const middle = (low + high + 1) >> 1;
      if (lineStarts[middle] <= offset) low = middle;
      else high = middle - 1;
    }
    return low;
  };
  for (const match of text.matchAll(importPattern)) {
    const index = lineOf(match.index);
    if (/^\s*(\/\/|\*)/.test(lines[index])) continue;
    const specifier = match[2];
    const where = `apps/desktop/web/${path}:${index + 1}`;
    if (match[1] === '`' && specifier.includes('${')) {
      problems.push(`${where}: imports a computed module (${specifier}); which layer it reaches cannot be checked`);
      continue;
    }
    if (!specifier.startsWith('.')) {
      if (unit === 'document-engine' && !isTest && REACT_PACKAGES.test(specifier))
        problems.push(`${where}: the engine module imports '${specifier}'; it must not depend on React`);
      continue;
    }
    const targetFile = resolveModule(file, specifier);
    const target = posix(relative(webDir, targetFile));
    const targetUnit = pageUnit(target);
    if (!targetUnit) continue;
    if (!isTest && unit !== 'tests' && targetUnit !== 'tests') {
      if (!pageImports.has(path)) pageImports.set(path, new Map());
      if (!pageImports.get(path).has(target)) pageImports.get(path).set(target, where);
    }
    if (unit === 'document-engine' && !isTest && target.endsWith('.tsx'))
      problems.push(`${where}: the engine module imports the React component ${target}`);
    if (targetUnit === 'tests' && (isTest || unit === 'tests')) continue;
    if (!pageAllows(unit, targetUnit, target))
      problems.push(`${where}: ${unit} imports ${target}, against the layering`);
  }
}

// Each circle once, from the module that sorts first in it: walked without
// recursion (a long chain of imports must not overflow the stack).
{
  const modules = [...pageImports.keys()].sort();
  const state = new Map(); // module -> 'open' while on the walk, 'done' after
  for (const start of modules) {
    if (state.has(start)) continue;
    const stack = [{ module: start, next: [...(pageImports.get(start)?.keys() ?? [])].sort() }];
    state.set(start, 'open');
    while (stack.length > 0) {
      const top = stack[stack.length - 1];
      const target = top.next.shift();
      if (target === undefined) {
        state.set(top.module, 'done');
        stack.pop();
        continue;
      }
      if (state.get(target) === 'open') {
        const circle = [...stack.slice(stack.findIndex((entry) => entry.module === target)).map((entry) => entry.module), target];
        problems.push(`${pageImports.get(top.module).get(target)}: an import circle: ${circle.join(' -> ')}`);
      } else if (!state.has(target)) {
        state.set(target, 'open');
        stack.push({ module: target, next: [...(pageImports.get(target)?.keys() ?? [])].sort() });
      }
    }
  }
}

if (problems.length > 0) {
  for (const problem of problems) console.error(problem);
  console.error(`${problems.length} include(s) or import(s) against the layering`);
  process.exit(1);
}
console.log('layering: every include and import runs downwards');
