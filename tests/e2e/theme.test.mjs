// The program's own native parts keep the window's light theme on a desktop
// that prefers dark: the open dialog, drawn by GTK, comes out light.
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { after, before, test } from 'node:test';
import { findWindow, makeHome, sleep, startAll, startSession, x } from './harness.mjs';
import { OPEN_DIALOG_TITLE } from './workspace.mjs';

const run = promisify(execFile);

let env;
let session;

before(async () => {
  const home = makeHome();
  // A dark desktop, as GTK learns it from the user's settings.
  mkdirSync(join(home.env.XDG_CONFIG_HOME, 'gtk-3.0'), { recursive: true });
  writeFileSync(join(home.env.XDG_CONFIG_HOME, 'gtk-3.0', 'settings.ini'), '[Settings]\ngtk-application-prefer-dark-theme=1\n');
  env = await startAll({ home });
  session = await startSession(env.driver);
});

after(async () => {
  await session?.close();
  await env?.stop();
});

/** The mean brightness (0 black to 1 white) of a window's pixels. */
async function brightness(id) {
  const { stdout } = await run('sh', ['-c', `import -window ${id} png:- | convert png:- -colorspace Gray -format '%[fx:mean]' info:`], {
    env: { ...process.env, DISPLAY: env.display },
  });
  return Number(stdout.trim());
}

test('the open dialog is drawn light on a desktop that prefers dark', { timeout: 120000 }, async () => {
  await session.execute(`setTimeout(() => document.querySelector('.openButton').click(), 0); return true;`);
  const dialog = await findWindow(env.display, OPEN_DIALOG_TITLE);
  await sleep(1500); // drawn in full
  const level = await brightness(dialog);
  assert.ok(level > 0.6, `the dialog's mean brightness is ${level.toFixed(2)}, a dark dialog`);
  await x(env.display, 'xdotool', ['windowfocus', '--sync', dialog]);
  await x(env.display, 'xdotool', ['key', 'Escape']);
});
