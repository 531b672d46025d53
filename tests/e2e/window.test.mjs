// The window and the page served from the embedded table.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { mainWindowId, sleep, startAll, startSession, x } from './harness.mjs';

let env;
let session;

before(async () => {
  env = await startAll();
  session = await startSession(env.driver);
});

after(async () => {
  await session?.close();
  await env?.stop();
});

test('the page comes from the embedded table', async () => {
  assert.equal(await session.title(), 'Vrel Office');
  assert.equal(await session.url(), 'app://localhost/index.html');
  const page = await session.executeAsync(`const done = arguments[0];
    (async () => {
      const icon = await fetch('/brand/vrel-office-mark.png');
      const bytes = new Uint8Array(await icon.arrayBuffer());
      const missing = await fetch('/no/such/file');
      const slash = await fetch('/index.html/');
      const script = document.querySelector('script[type=module]').getAttribute('src');
      const js = await fetch(script + '?v=1#x');
      done({
        root: !!document.getElementById('root'),
        lang: document.documentElement.lang,
        iconType: icon.headers.get('content-type'),
        iconEncoding: icon.headers.get('content-encoding'),
        png: [...bytes.slice(1, 4)].map((b) => String.fromCharCode(b)).join(''),
        missingType: missing.headers.get('content-type'),
        missingText: (await missing.text()).includes('<div id="root">'),
        slashOk: slash.ok && (await slash.text()).includes('<title>Vrel Office</title>'),
        jsType: js.headers.get('content-type'),
        csp: document.querySelector('meta[http-equiv="Content-Security-Policy"]') !== null,
      });
    })().catch((e) => done({ error: String(e) }));`);
  assert.deepEqual(page, {
    root: true,
    lang: 'zh-CN',
    iconType: 'image/png',
    iconEncoding: null,
    png: 'PNG',
    missingType: 'text/html; charset=utf-8',
    missingText: true,
    slashOk: true,
    jsType: 'text/javascript; charset=utf-8',
    csp: false,
  });
});

test('the window is undecorated, 1280 x 820, with a minimum of 640 x 480', async () => {
  const id = await mainWindowId(env.display);
  const info = await x(env.display, 'xwininfo', ['-id', id]);
  assert.match(info, /Width: 1280\b/);
  assert.match(info, /Height: 820\b/);
  const hints = await x(env.display, 'xprop', ['-id', id, 'WM_NORMAL_HINTS', '_MOTIF_WM_HINTS', 'WM_NAME']);
  assert.match(hints, /program specified minimum size: 640 by 480/);
  // Motif hints: flags, functions, decorations (0: none).
  assert.match(hints, /_MOTIF_WM_HINTS\(_MOTIF_WM_HINTS\) = 0x2, 0x0, 0x0/);
  assert.match(hints, /WM_NAME\(\w+\) = "Vrel Office"/);
  // The window icon: 32 x 32 pixels.
  const icon = await x(env.display, 'xprop', ['-id', id, '-notype', '_NET_WM_ICON'], { maxBuffer: 1 << 24 });
  assert.match(icon, /Icon \(32 x 32\)/);
});

test('navigation away from the application and new windows are refused', async () => {
  const hits = [];
  const server = createServer((req, res) => {
    hits.push(req.url);
    res.end('<title>outside</title>');
  });
  await new Promise((ok) => server.listen(0, '127.0.0.1', ok));
  const outside = `http://127.0.0.1:${server.address().port}/`;
  try {
    const opened = await session.execute('return window.open(arguments[0]) === null', outside);
    assert.equal(opened, true);
    await session.execute('setTimeout(() => { location.href = arguments[0]; }, 0); return true', outside);
    await sleep(1500);
    assert.equal(await session.url(), 'app://localhost/index.html');
    assert.equal(await session.title(), 'Vrel Office');
    assert.deepEqual(hits, []);
  } finally {
    server.close();
  }
});

test('alert shows nothing and confirm fails', async () => {
  const result = await session.executeAsync(`const done = arguments[0];
    const a = window.alert('hello');
    Promise.resolve(window.confirm('sure?')).then(() => done('confirmed'), (e) => done('failed: ' + e));`);
  assert.match(result, /^failed: command dialog\|confirm is not allowed$/);
});

test('the harness finds, clicks and takes screenshots', async () => {
  await session.execute(`const b = document.createElement('button');
    b.id = 'e2e-button'; b.textContent = 'press'; b.style.cssText = 'position:fixed;left:50px;top:60px';
    b.onclick = () => (window.__pressed = (window.__pressed ?? 0) + 1);
    document.body.appendChild(b); return true;`);
  await session.click(await session.find('#e2e-button'));
  assert.equal(await session.execute('return window.__pressed'), 1);
  const dir = mkdtempSync(join(tmpdir(), 'vrel-e2e-shot-'));
  try {
    await session.screenshot(join(dir, 'shot.png'));
    const png = readFileSync(join(dir, 'shot.png'));
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
});
