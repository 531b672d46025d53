// End-to-end harness: drives the real program as a user would, under a private
// Xvfb display, through WebKitWebDriver and a plain WebDriver client. Every
// test file starts what it needs and stops it again; nothing leaves loopback.
import { spawn, execFile } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync, writeFileSync, readFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join, resolve } from 'node:path';
import { promisify } from 'node:util';

const run = promisify(execFile);
export const binary = resolve(process.env.VREL_BINARY ?? new URL('../../build/bin/vrel-office', import.meta.url).pathname);
/** A test-only host on the same window shell, whose commands answer from worker threads. */
export const bridgeProbe = resolve(
  process.env.VREL_BRIDGE_PROBE ?? new URL('../../build/tests/vrel-bridge-probe', import.meta.url).pathname,
);
/** The loopback fake cloud program (vrel-fake-cloud). */
export const fakeCloudProgram = resolve(process.env.VREL_FAKE_CLOUD ?? new URL('../../build/bin/vrel-fake-cloud', import.meta.url).pathname);
const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

/** WebDriver's codes of the keys the tests press. */
export const KEY = { enter: '\uE007', escape: '\uE00C', shift: '\uE008', control: '\uE009' };

/** The shared fixture documents: beside the checkout, or where VREL_FIXTURES_DIR points. */
export const fixturesDir = resolve(process.env.VREL_FIXTURES_DIR ?? new URL('../../../shared/fixtures', import.meta.url).pathname);

/**
 * False when every named document of the corpus's docx folder is there; else
 * the one line naming what is missing, printed once, for the file's tests to
 * skip with. With CI set a missing document fails the file instead.
 */
export function skipWithoutFixtures(...names) {
  const missing = names.map((name) => join(fixturesDir, 'docx', name)).filter((path) => !existsSync(path));
  if (missing.length === 0) return false;
  const line = `test documents missing: ${missing.join(', ')} (set VREL_FIXTURES_DIR to the shared fixtures folder)`;
  if (process.env.CI) throw new Error(line);
  console.log(`skipped: ${line}`);
  return line;
}

export const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));

export async function waitFor(check, { timeout = 10000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  while (Date.now() < end) {
    try {
      last = await check();
      if (last) return last;
    } catch (error) {
      last = error;
    }
    await sleep(interval);
  }
  throw new Error(`timed out waiting for ${what}${last instanceof Error ? `: ${last.message}` : ''}`);
}

function freePort() {
  return new Promise((ok, fail) => {
    const server = createServer();
    server.once('error', fail);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => ok(port));
    });
  });
}

/** A private home for one program run: its data folders (local storage) live here. */
export function makeHome() {
  const dir = mkdtempSync(join(tmpdir(), 'vrel-e2e-'));
  return {
    dir,
    env: {
      HOME: dir,
      XDG_DATA_HOME: join(dir, 'data'),
      XDG_CACHE_HOME: join(dir, 'cache'),
      XDG_CONFIG_HOME: join(dir, 'config'),
      XDG_RUNTIME_DIR: dir,
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
    },
    remove() {
      try {
        rmSync(dir, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch (error) {
        console.warn(`could not remove ${dir}: ${error.message}`);
      }
    },
  };
}

/** Starts Xvfb on a display it picks itself; `withWindowManager` adds openbox. */
export async function startDisplay({ withWindowManager = false } = {}) {
  const xvfb = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-screen', '0', '1920x1080x24'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
  });
  const number = await new Promise((ok, fail) => {
    let text = '';
    const timer = setTimeout(() => fail(new Error('Xvfb did not start')), 10000);
    xvfb.stdio[3].on('data', (chunk) => {
      text += chunk;
      if (text.includes('\n')) {
        clearTimeout(timer);
        ok(text.trim());
      }
    });
    xvfb.once('exit', (code) => {
      clearTimeout(timer);
      fail(new Error(`Xvfb ended (${code})`));
    });
  });
  xvfb.stdio[3].destroy();
  const display = `:${number}`;
  let wm = null;
  if (withWindowManager) {
    wm = spawn('openbox', ['--sm-disable'], { env: { ...process.env, DISPLAY: display }, stdio: 'ignore' });
    await sleep(500);
  }
  return {
    display,
    async stop() {
      if (wm) wm.kill('SIGTERM');
      xvfb.kill('SIGTERM');
      await new Promise((ok) => (xvfb.exitCode !== null ? ok() : xvfb.once('exit', ok)));
    },
  };
}

/** Runs an X tool on `display` and returns its standard output. */
export async function x(display, tool, args, options = {}) {
  const { stdout } = await run(tool, args, { env: { ...process.env, DISPLAY: display }, ...options });
  return stdout;
}

/** Starts WebKitWebDriver on a free loopback port. */
export async function startDriver(display, env = {}) {
  const port = await freePort();
  const child = spawn('WebKitWebDriver', [`--port=${port}`, '--host=127.0.0.1'], {
    env: { ...process.env, ...env, DISPLAY: display },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const log = { text: '' };
  child.stdout.on('data', (c) => (log.text += c));
  child.stderr.on('data', (c) => (log.text += c));
  const base = `http://127.0.0.1:${port}`;
  await waitFor(async () => (await fetch(`${base}/status`)).ok, { what: 'WebKitWebDriver' });
  return {
    base,
    child,
    log,
    async stop() {
      if (child.exitCode === null) {
        child.kill('SIGTERM');
        await new Promise((ok) => child.once('exit', ok));
      }
    },
  };
}

async function wd(method, url, body, { timeout } = {}) {
  const response = await fetch(url, {
    method,
    headers: body ? { 'content-type': 'application/json' } : {},
    body: body ? JSON.stringify(body) : undefined,
    signal: timeout ? AbortSignal.timeout(timeout) : undefined,
  });
  const reply = await response.json();
  if (!response.ok) {
    const error = new Error(`${method} ${url}: ${reply.value?.error}: ${reply.value?.message}`);
    error.webdriver = reply.value;
    throw error;
  }
  return reply.value;
}

// Starting the program and its first page: seconds, a minute on a loaded machine.
const SESSION_START_TIMEOUT = 120000;

/** Kills what the driver started (the program and its web processes) and waits until it is gone. */
async function endPrograms(driver) {
  for (const pid of descendants(driver.child.pid).reverse()) {
    try {
      process.kill(pid, 'SIGKILL');
    } catch {
      // gone already
    }
  }
  await waitFor(() => childPids(driver.child.pid).length === 0, { timeout: 10000, what: 'the driver\'s programs to end' }).catch(() => {});
}

/** Opens a WebDriver session with the real program (started with --automation). */
export async function startSession(driver, { args = [], program = binary } = {}) {
  const capabilities = {
    alwaysMatch: { 'webkitgtk:browserOptions': { binary: program, args: ['--automation', ...args] } },
  };
  let value;
  try {
    value = await wd('POST', `${driver.base}/session`, { capabilities }, { timeout: SESSION_START_TIMEOUT });
  } catch (error) {
    if (error?.name !== 'TimeoutError') throw error;
    // On a busy machine the driver has been seen to wait for ever on a
    // program it started (or one still ending): end them and ask once more.
    console.warn(`no WebDriver session after ${SESSION_START_TIMEOUT / 1000} s; ending the driver's programs and asking again`);
    await endPrograms(driver);
    value = await wd('POST', `${driver.base}/session`, { capabilities }, { timeout: SESSION_START_TIMEOUT });
  }
  const base = `${driver.base}/session/${value.sessionId}`;
  const session = {
    id: value.sessionId,
    execute: (script, ...args) => wd('POST', `${base}/execute/sync`, { script, args }),
    /** `script` gets `done` as its last argument. */
    executeAsync: (script, ...args) => wd('POST', `${base}/execute/async`, { script, args }),
    title: () => wd('GET', `${base}/title`),
    url: () => wd('GET', `${base}/url`),
    async find(css) {
      const element = await wd('POST', `${base}/element`, { using: 'css selector', value: css });
      return element[ELEMENT];
    },
    click: (element) => wd('POST', `${base}/element/${element}/click`, {}),
    /** Types `text` into the element (WebDriver key codes such as KEY.enter included). */
    type: (element, text) => wd('POST', `${base}/element/${element}/value`, { text }),
    /** Presses the keys together, then releases them in reverse order, as real key events. */
    async press(...keys) {
      const actions = [...keys.map((value) => ({ type: 'keyDown', value })), ...keys.reverse().map((value) => ({ type: 'keyUp', value }))];
      await wd('POST', `${base}/actions`, { actions: [{ type: 'key', id: 'keyboard', actions }] });
      await wd('DELETE', `${base}/actions`);
    },
    async screenshot(path) {
      const data = await wd('GET', `${base}/screenshot`);
      writeFileSync(path, Buffer.from(data, 'base64'));
    },
    /** The program's page as it paints it, a PNG. */
    screenshotPng: async () => Buffer.from(await wd('GET', `${base}/screenshot`), 'base64'),
    async close() {
      try {
        await wd('DELETE', base);
      } catch {
        // The program may be gone already (it ends with its window).
      }
      // The driver may still be ending the program; a new session asked for
      // meanwhile can wait for ever on a busy machine. One that has not
      // ended by then is ended here.
      const ended = await waitFor(() => childPids(driver.child.pid).length === 0, { timeout: 30000, what: 'the program to end' }).catch(() => false);
      if (!ended) {
        console.warn('the program had not ended 30 s after its session; ending it');
        await endPrograms(driver);
      }
    },
    /** Runs `invoke(command, args)` in the page; resolves {ok, value} or {ok: false, error}. */
    invoke: (command, args) =>
      wd('POST', `${base}/execute/async`, {
        script: `const done = arguments[arguments.length - 1];
          window.__VREL_IPC__.invoke(arguments[0], arguments[1])
            .then((value) => done({ ok: true, value }), (error) => done({ ok: false, error: String(error?.message ?? error) }));`,
        args: [command, args ?? {}],
      }),
  };
  await waitFor(async () => (await session.execute('return document.readyState')) === 'complete', {
    what: 'the page to load',
  });
  return session;
}

/** The X window id of the program's main window. */
export async function mainWindowId(display, title = 'Vrel Office') {
  const out = await waitFor(() => x(display, 'xdotool', ['search', '--onlyvisible', '--name', `^${title}$`]).catch(() => ''), {
    what: 'the main window',
  });
  return out.trim().split('\n')[0];
}

/** A window's place on the screen and its size (the window itself, without a frame). */
export async function windowGeometry(display, id) {
  const info = await x(display, 'xwininfo', ['-id', id]);
  const field = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: field('Absolute upper-left X'), y: field('Absolute upper-left Y'), width: field('Width'), height: field('Height') };
}

/** The window manager's frame around a window: left, right, top, bottom (all 0 without one). */
export async function frameExtents(display, id) {
  const out = await x(display, 'xprop', ['-id', id, '_NET_FRAME_EXTENTS']).catch(() => '');
  const values = /=\s*([\d,\s]+)$/.exec(out.trim());
  return values ? values[1].split(',').map(Number) : [0, 0, 0, 0];
}

/** Waits for a visible window titled `title` and gives its id (the first, if several). */
export async function findWindow(display, title) {
  // xdotool's search walks the window tree and gives up with BadWindow when a
  // window vanishes under it (a popup closing on a busy machine): search again.
  for (let attempt = 0; ; attempt += 1) {
    try {
      const found = await x(display, 'xdotool', ['search', '--sync', '--onlyvisible', '--name', title]);
      return found.trim().split('\n')[0];
    } catch (error) {
      if (attempt >= 20 || !/BadWindow/.test(String(error.stderr ?? error))) throw error;
      await sleep(100);
    }
  }
}

/** Answers the GTK open dialog titled `title` by typing `path` into it. */
export async function answerOpenDialog(display, title, path) {
  const id = await findWindow(display, title);
  await x(display, 'xdotool', ['windowfocus', '--sync', id]);
  await sleep(200);
  await x(display, 'xdotool', ['key', 'ctrl+l']);
  await sleep(200);
  // A second answer replaces what the first left in the location field.
  await x(display, 'xdotool', ['key', 'ctrl+a']);
  await x(display, 'xdotool', ['type', '--delay', '12', path]);
  await sleep(200);
  await x(display, 'xdotool', ['key', 'Return']);
}

/** Program processes started by the driver (children of its process). */
export function childPids(pid) {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, 'utf8').trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

/** The process and all its descendants (children first found, deepest last). */
export function descendants(pid) {
  const out = [];
  for (const child of childPids(pid)) out.push(child, ...descendants(child));
  return out;
}

const alive = (pid) => {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
};

/**
 * A private session bus with an unlocked gnome-keyring whose files live under
 * `home`: the program's Secret Service. Nothing reaches the user's own keyring.
 */
export async function startKeyring(home) {
  const base = { ...process.env, ...home.env };
  delete base.DBUS_SESSION_BUS_ADDRESS;
  const { stdout } = await run('dbus-daemon', ['--session', '--fork', '--print-address=1', '--print-pid=1'], { env: base });
  const [address, busPid] = stdout.trim().split('\n');
  const env = { ...base, DBUS_SESSION_BUS_ADDRESS: address };
  await new Promise((ok, fail) => {
    const daemon = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets'], { env, stdio: ['pipe', 'ignore', 'ignore'] });
    daemon.once('error', fail);
    daemon.once('exit', ok);
    daemon.stdin.end('e2e-keyring-password');
  });
  // Without this wait a second keyring daemon is sometimes started on demand.
  await run('gdbus', ['wait', '--session', '--timeout', '10', 'org.freedesktop.secrets'], { env });
  const { stdout: owner } = await run(
    'gdbus',
    ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path', '/org/freedesktop/DBus',
      '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID', 'org.freedesktop.secrets'],
    { env },
  );
  const keyringPid = Number(/uint32 (\d+)/.exec(owner)?.[1] ?? 0);
  return {
    env: { DBUS_SESSION_BUS_ADDRESS: address },
    async stop() {
      for (const pid of [keyringPid, Number(busPid)]) if (pid > 0 && alive(pid)) process.kill(pid, 'SIGTERM');
      await waitFor(() => ![keyringPid, Number(busPid)].some((pid) => pid > 0 && alive(pid)), {
        timeout: 5000,
        what: 'the keyring and bus to end',
      }).catch(() => {});
    },
  };
}

/**
 * Starts vrel-fake-cloud on a free loopback port. `lines` collects what it
 * prints: its base URL first, then every token it issues and every refresh
 * it sees ("issued access T", "issued refresh T", "refresh T").
 */
export async function startFakeCloud({ args = [] } = {}) {
  const child = spawn(fakeCloudProgram, ['--port', '0', ...args], { stdio: ['ignore', 'pipe', 'pipe'] });
  const lines = [];
  let partial = '';
  child.stdout.on('data', (chunk) => {
    partial += chunk;
    for (let end = partial.indexOf('\n'); end >= 0; end = partial.indexOf('\n')) {
      lines.push(partial.slice(0, end));
      partial = partial.slice(end + 1);
    }
  });
  const url = await waitFor(() => lines[0], { what: 'vrel-fake-cloud' });
  return {
    url,
    lines,
    /** Every token issued so far, in order. */
    issued: () => lines.filter((l) => l.startsWith('issued ')).map((l) => l.split(' ')[2]),
    /** The refresh tokens /auth/refresh was sent, in order. */
    refreshes: () => lines.filter((l) => l.startsWith('refresh ')).map((l) => l.slice('refresh '.length)),
    async stop() {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await new Promise((ok) => child.once('exit', ok));
      }
    },
  };
}

/**
 * Everything of one test file: display, driver, a private home; with
 * `keyring` a private bus and Secret Service, with `cloud` vrel-fake-cloud
 * (the program is pointed at it through VREL_CLOUD_LOOPBACK_URL).
 */
export async function startAll({ withWindowManager = false, home = makeHome(), env = {}, keyring = false, cloud = false } = {}) {
  const secrets = keyring ? await startKeyring(home) : null;
  const fake = cloud ? await startFakeCloud() : null;
  const screen = await startDisplay({ withWindowManager });
  const services = { ...(secrets?.env ?? {}), ...(fake ? { VREL_CLOUD_LOOPBACK_URL: fake.url } : {}) };
  const driver = await startDriver(screen.display, { ...home.env, ...services, ...env });
  return {
    screen,
    driver,
    home,
    keyring: secrets,
    cloud: fake,
    display: screen.display,
    async stop({ keepHome = false } = {}) {
      // The program and its web processes may outlive the driver for a moment.
      const left = descendants(driver.child.pid);
      await driver.stop();
      for (const pid of left) if (alive(pid)) process.kill(pid, 'SIGKILL');
      await waitFor(() => left.every((pid) => !alive(pid)), { timeout: 5000, what: 'the program to end' }).catch(() => {});
      await screen.stop();
      await fake?.stop();
      await secrets?.stop();
      if (!keepHome) home.remove();
    },
  };
}
