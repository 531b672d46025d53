#!/usr/bin/env node
// Export round trip of every shared document, headless: open it in the engine,
// export it unchanged, and compare the text of the two packages with the save
// guard's own comparison (documents/packageText.ts): the stories' text with
// their deleted text, field instructions, text boxes and comments. A document
// that keeps its text shows "kept"; one that loses some shows how many
// characters, of which kinds, and a few of them; one the engine cannot open or
// export shows why.
//
// usage: node bench/fidelity/round-trip.mjs [--json] [--timeout SECONDS] [name-filter]
// (needs `npm ci` in apps/desktop/web; the fixtures come from VREL_FIXTURES_DIR,
// else ../shared/fixtures beside the checkout)
//
// Each document runs in a child process of its own with a time bound, so a file
// that makes the engine hang or crash is reported and the run goes on.
import { spawn } from 'node:child_process';
import { createRequire } from 'node:module';
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const webDir = resolve(here, '../../apps/desktop/web');
const require = createRequire(join(webDir, 'package.json'));
const args = process.argv.slice(2);
const option = (name) => {
  const at = args.indexOf(name);
  return at >= 0 ? args.splice(at, 2)[1] : undefined;
};

if (args[0] === '--one') {
  // Child: one document. Prints one JSON line.
  const [, bundle, file] = args;
  const { readPackageText, lostText } = await import(pathToFileURL(bundle).href);
  const { Editor } = await import(pathToFileURL(require.resolve('superdoc/super-editor')).href);
  const bytes = new Uint8Array(readFileSync(file));
  const result = { outcome: 'kept' };
  let original;
  try {
    original = await readPackageText(bytes);
  } catch (error) {
    result.outcome = 'unreadable';
    result.detail = String(error?.message ?? error);
  }
  if (original) {
    let editor;
    try {
      editor = await Editor.open(Buffer.from(bytes), { isHeadless: true, telemetry: { enabled: false } });
      const started = performance.now();
      const exported = new Uint8Array(await editor.exportDocx());
      result.exportMs = Math.round(performance.now() - started);
      const guardStarted = performance.now();
      const after = await readPackageText(exported);
      const { missing, sample, byKind } = lostText(original, after);
      result.guardMs = Math.round(performance.now() - guardStarted);
      result.characters = original.counts.total + Object.values(original.attached).reduce((sum, counts) => sum + counts.total, 0);
      result.items = original.items.length;
      if (missing > 0) Object.assign(result, { outcome: 'loses', missing, sample, byKind });
    } catch (error) {
      result.outcome = 'engine-error';
      result.detail = String(error?.message ?? error).slice(0, 120);
    } finally {
      try {
        editor?.destroy();
      } catch {
        // the report is what counts
      }
    }
  }
  process.stdout.write(`${JSON.stringify(result)}\n`);
  process.exit(0);
}

const json = args.includes('--json');
const timeoutMs = Number(option('--timeout') ?? 60) * 1000;
const filter = args.find((arg) => !arg.startsWith('--')) ?? '';
const root = process.env.VREL_FIXTURES_DIR ?? resolve(here, '../../../shared/fixtures');
if (!existsSync(root)) {
  console.error(`round-trip: no fixtures at ${root} (set VREL_FIXTURES_DIR)`);
  process.exit(2);
}
const documents = [];
for (const folder of readdirSync(root).sort()) {
  const dir = join(root, folder);
  let names = [];
  try {
    names = readdirSync(dir).filter((name) => name.toLowerCase().endsWith('.docx')).sort();
  } catch {
    continue;
  }
  for (const name of names) if (`${folder}/${name}`.includes(filter)) documents.push(`${folder}/${name}`);
}

const outDir = mkdtempSync(join(tmpdir(), 'vrel-round-trip-'));
try {
  const { build } = await import(pathToFileURL(require.resolve('vite')).href);
  await build({
    configFile: false,
    logLevel: 'warn',
    root: webDir,
    build: { ssr: join(webDir, 'documents/packageText.ts'), outDir, emptyOutDir: true, target: 'node20' },
  });
  const bundle = join(outDir, readdirSync(outDir).find((name) => /^packageText\.m?js$/.test(name)));

  const runOne = (name) =>
    new Promise((done) => {
      const child = spawn(process.execPath, [fileURLToPath(import.meta.url), '--one', bundle, join(root, name)], { stdio: ['ignore', 'pipe', 'ignore'] });
      let out = '';
      child.stdout.on('data', (chunk) => (out += chunk));
      const timer = setTimeout(() => child.kill('SIGKILL'), timeoutMs);
      child.on('close', (code, signal) => {
        clearTimeout(timer);
        const line = out.trim().split('\n').pop();
        try {
          done({ name, ...JSON.parse(line) });
        } catch {
          done({ name, outcome: signal ? 'timed-out' : 'crashed', detail: signal ?? `exit ${code}` });
        }
      });
    });

  const results = [];
  const queue = [...documents];
  const workers = Array.from({ length: Math.max(1, Number(process.env.VREL_JOBS) || 2) }, async () => {
    while (queue.length) results.push(await runOne(queue.shift()));
  });
  await Promise.all(workers);
  results.sort((a, b) => a.name.localeCompare(b.name));

  if (json) {
    console.log(JSON.stringify(results, null, 2));
  } else {
    for (const r of results) {
      const kinds = r.byKind ? Object.entries(r.byKind).filter(([, n]) => n > 0).map(([kind, n]) => `${kind} ${n}`).join(', ') : '';
      const detail = r.outcome === 'loses' ? `${r.missing} of ${r.characters} characters (${kinds}), e.g. ${JSON.stringify(r.sample)}` : (r.detail ?? '');
      console.log(`${r.outcome.padEnd(12)} ${r.name}${detail ? `  ${detail}` : ''}`);
    }
    const tally = {};
    for (const r of results) tally[r.outcome] = (tally[r.outcome] ?? 0) + 1;
    console.log(`\n${results.length} documents: ${Object.entries(tally).map(([k, v]) => `${k} ${v}`).join(', ')}`);
  }
} finally {
  rmSync(outDir, { recursive: true, force: true });
}
