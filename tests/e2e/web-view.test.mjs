// What the web view itself shows and logs, pressed and sent as a user and a
// page script would: a right-click anywhere outside a document brings no menu
// of the web engine's own (real presses of the mouse's right button through
// the X server, and the screen looked at), one in a document brings the
// document's own menu and nothing else, and a refused address without a host
// is logged by its scheme (and a data: address's media type), never by what
// it carried.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { after, before, test } from 'node:test';
import { mainWindowId, skipWithoutFixtures, sleep, startAll, startSession, waitFor, windowGeometry, x } from './harness.mjs';
import { copyFixtures, openThroughDialog, waitForRenderedPage } from './workspace.mjs';

const NAME = 'txt-font-props.docx';
// The document's part is skipped, with a line naming what is missing, without the shared corpus.
const skipDocument = skipWithoutFixtures(NAME);
const REFUSAL = 'refused a navigation of the page to ';

let env;
let session;
let docs;
let windowAt;

before(async () => {
  env = await startAll();
  session = await startSession(env.driver);
  windowAt = await windowGeometry(env.display, await mainWindowId(env.display));
  // Notes the presses that reach the page (nothing here prevents the
  // engine's menu).
  await session.execute(`window.__presses = [];
    for (const type of ['pointerdown', 'contextmenu', 'mouseup']) {
      addEventListener(type, (event) => window.__presses.push(type + ' ' + event.button), true);
    }`);
});

after(async () => {
  await session?.close();
  await env?.stop();
  docs?.remove();
});

/** The top-level X windows that are shown now (a menu is one of its own). */
async function shownWindows() {
  const tree = await x(env.display, 'xwininfo', ['-root', '-children']);
  const ids = [...tree.matchAll(/^\s+(0x[0-9a-f]+)\s/gm)].map((m) => m[1]);
  const shown = [];
  for (const id of ids) {
    const info = await x(env.display, 'xwininfo', ['-id', id]).catch(() => '');
    if (/Map State: IsViewable/.test(info)) shown.push(id);
  }
  return shown.sort();
}

/** The screen's pixels in the box right of and below a point, where a menu opens. */
const MENU_BOX = { width: 320, height: 420 };
function pixelsBelowRightOf(point) {
  return execFileSync('import', ['-window', 'root', '-crop', `${MENU_BOX.width}x${MENU_BOX.height}+${point.x}+${point.y}`, 'rgb:-'], {
    env: { ...process.env, DISPLAY: env.display },
    maxBuffer: 64 << 20,
  });
}

function differingPixels(a, b) {
  let differing = 0;
  for (let i = 0; i + 2 < Math.min(a.length, b.length); i += 3) {
    if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) differing += 1;
  }
  return differing + Math.abs(a.length - b.length) / 3;
}

/** Presses the right button at a point of the page (CSS pixels of the window). */
async function rightClickAt(point) {
  const screen = { x: windowAt.x + Math.round(point.x), y: windowAt.y + Math.round(point.y) };
  await x(env.display, 'xdotool', ['mousemove', '--sync', String(screen.x), String(screen.y)]);
  // Time for hover styles and tooltips to settle before the picture is taken.
  await sleep(1500);
  const before = pixelsBelowRightOf(screen);
  const windows = await shownWindows();
  await x(env.display, 'xdotool', ['click', '3']);
  await sleep(1500);
  const after = pixelsBelowRightOf(screen);
  return { screen, changed: differingPixels(before, after), windowsBefore: windows, windowsAfter: await shownWindows() };
}

/** The presses the page saw since the last call. */
const presses = () => session.execute('const seen = window.__presses; window.__presses = []; return seen;');

/** Closes whatever a right-click opened, the page's menu or the engine's. */
async function dismiss() {
  await x(env.display, 'xdotool', ['key', 'Escape']);
  await sleep(300);
}

test('a right-click outside any document shows no menu of the web engine\'s own', async () => {
  const places = await session.execute(`
    const centre = (element) => {
      const box = element.getBoundingClientRect();
      return { x: box.left + Math.min(box.width / 2, 40), y: box.top + box.height / 2 };
    };
    const titleBar = document.querySelector('[data-vrel-drag-region]');
    return {
      'the title bar': titleBar ? centre(titleBar) : null,
      'the empty page': { x: innerWidth / 2, y: innerHeight / 2 + 120 },
      'a corner of the page': { x: innerWidth - 60, y: innerHeight - 60 },
    };`);
  for (const [place, point] of Object.entries(places)) {
    assert.ok(point, `${place} is on the page`);
    await presses();
    const click = await rightClickAt(point);
    assert.deepEqual(click.windowsAfter, click.windowsBefore, `${place}: no menu window was shown`);
    // Hover styles are settled; a menu would change thousands of pixels.
    assert.ok(click.changed < 200, `${place}: ${click.changed} pixels changed under the pointer at ${JSON.stringify(click.screen)}`);
    // The whole press reached the page, its release too, and the next press
    // is a press of its own.
    await x(env.display, 'xdotool', ['click', '1']);
    await waitFor(async () => (await session.execute('return window.__presses.length')) >= 5, { what: `${place}: the presses` }).catch(() => {});
    assert.deepEqual(await presses(), ['pointerdown 2', 'contextmenu 2', 'mouseup 2', 'pointerdown 0', 'mouseup 0'], place);
    await dismiss();
  }
});

test('a page script that keeps the right-click from the page half still gets no menu of the engine\'s own', async () => {
  // Stopped at the window's capture, the event reaches no listener of the
  // page's: the host refuses the engine's menu itself.
  await session.execute(`window.__stopRightClicks = (event) => event.stopImmediatePropagation();
    addEventListener('contextmenu', window.__stopRightClicks, true);`);
  try {
    const click = await rightClickAt({ x: 900, y: 500 });
    assert.deepEqual(click.windowsAfter, click.windowsBefore, 'no menu window was shown');
    assert.ok(click.changed < 200, `${click.changed} pixels changed under the pointer`);
  } finally {
    await dismiss();
    // The release of that press was held back with the menu; a press of the
    // left button sets the page's pointer right again.
    await x(env.display, 'xdotool', ['click', '1']);
    await session.execute("removeEventListener('contextmenu', window.__stopRightClicks, true);");
  }
});

test('a right-click in a document opens the document\'s own menu and nothing else', { skip: skipDocument }, async () => {
  docs = copyFixtures(NAME);
  await openThroughDialog(session, env.display, '.openButton', docs.paths[0]);
  await waitForRenderedPage(session, NAME);
  const word = await waitFor(
    () =>
      session.execute(`
        const page = document.querySelector('.documentPane[data-active="true"] .superdoc-page');
        const walker = page && document.createTreeWalker(page, NodeFilter.SHOW_TEXT);
        for (let node = walker?.nextNode(); node; node = walker.nextNode()) {
          if (node.textContent.trim().length < 3) continue;
          const range = document.createRange();
          range.setStart(node, 0);
          range.setEnd(node, 1);
          const box = range.getBoundingClientRect();
          if (box.width > 0) return { x: box.left + box.width / 2, y: box.top + box.height / 2 };
        }
        return null;`),
    { what: 'a word on the drawn page' },
  );
  // The document's menu is for what is chosen: the pointer chooses a few
  // words, dragged across them, and the right-click comes on them.
  const from = { x: windowAt.x + Math.round(word.x) - 4, y: windowAt.y + Math.round(word.y) };
  await x(env.display, 'xdotool', ['mousemove', '--sync', String(from.x), String(from.y), 'mousedown', '1']);
  for (let dx = 20; dx <= 100; dx += 20) await x(env.display, 'xdotool', ['mousemove', '--sync', String(from.x + dx), String(from.y)]);
  await x(env.display, 'xdotool', ['mouseup', '1']);
  const click = await rightClickAt({ x: word.x + 40, y: word.y });
  const menu = await waitFor(
    () =>
      session.execute(`const menu = document.querySelector('.documentContextMenu');
        return menu && menu.getBoundingClientRect().width > 0 ? menu.getAttribute('aria-label') : null;`),
    { what: "the document's own menu" },
  );
  assert.match(menu, /操作$/);
  assert.deepEqual(click.windowsAfter, click.windowsBefore, 'no menu window of the engine beside it');
  assert.ok(click.changed > 1000, `the page's menu is drawn where the pointer is (${click.changed} pixels changed)`);
  await dismiss();
});

test('a refused address without a host is logged by its scheme and a data: address by its media type, never by what it carried', async () => {
  const SECRET = 'SECRETPAYLOAD';
  const ways = [
    ['a data: page', `location.href = 'data:text/html,<p>${SECRET}</p>'`, 'data:text/html'],
    ['a Base64 data: page opened in place', `window.open('data:text/html;base64,' + btoa('${SECRET}'.repeat(10)), '_self')`, 'data:text/html'],
    ['a blob: page', `location.href = URL.createObjectURL(new Blob(['${SECRET}'], { type: 'text/html' }))`, 'blob:'],
  ];
  for (const [way, script, logged] of ways) {
    const before = env.driver.log.text.length;
    await session.execute(`setTimeout(() => { ${script} }, 0); return true;`);
    const line = await waitFor(
      () => env.driver.log.text.slice(before).split('\n').find((l) => l.includes(REFUSAL)),
      { timeout: 20000, what: `the refusal of ${way}` },
    );
    assert.ok(line.endsWith(`${REFUSAL}${logged}`), `${way}: ${line}`);
    assert.ok(!env.driver.log.text.slice(before).includes(SECRET), `${way}: nothing of the payload in the log`);
    assert.ok(!env.driver.log.text.slice(before).includes(btoa(SECRET).slice(0, 12)), `${way}: nor of its Base64`);
  }
  assert.equal(await session.url(), 'app://localhost/index.html');
});
