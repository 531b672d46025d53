// Start-up time of the real program: from process start to the page loaded
// (WebKit's load-finished), median of several runs under Xvfb; and the size
// of the binary. Run: node bench/startup.mjs [runs]
import { spawn } from 'node:child_process';
import { statSync } from 'node:fs';
import { binary, makeHome, startDisplay } from '../tests/e2e/harness.mjs';

const runs = Number(process.argv[2] ?? 9);
const screen = await startDisplay();
const home = makeHome();
const times = [];
try {
  for (let i = 0; i < runs; ++i) {
    const started = Date.now();
    const child = spawn(binary, ['--automation'], {
      env: { ...process.env, ...home.env, DISPLAY: screen.display },
      stdio: ['ignore', 'ignore', 'pipe'],
    });
    const loaded = await new Promise((ok, fail) => {
      let text = '';
      child.stderr.on('data', (chunk) => {
        text += chunk;
        const match = /page loaded at (\d+) ms/.exec(text);
        if (match) ok(Number(match[1]));
      });
      child.once('exit', (code) => fail(new Error(`ended (${code}) before the page loaded:\n${text}`)));
    });
    times.push(loaded - started);
    child.kill('SIGTERM');
    await new Promise((ok) => child.once('exit', ok));
  }
} finally {
  await screen.stop();
  home.remove();
}
times.sort((a, b) => a - b);
const median = times[Math.floor(times.length / 2)];
console.log(`start-up to page loaded: median ${median} ms over ${runs} runs (min ${times[0]}, max ${times.at(-1)})`);
console.log(`binary: ${binary} ${statSync(binary).size} bytes`);
