// The real title bar's drag strip under a window manager, pressed through the
// X server as a user would: a single click moves nothing, a press followed by
// motion moves the window, a double click maximises and a second one
// restores. While the page does not answer, the window manager's frame
// stands in for its title bar.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { frameExtents as extentsOf, mainWindowId, sleep, startAll, startSession, waitFor, windowGeometry, x } from './harness.mjs';

let env;
let session;
let id;

before(async () => {
  env = await startAll({ withWindowManager: true });
  session = await startSession(env.driver);
  id = await mainWindowId(env.display);
  await x(env.display, 'xdotool', ['windowactivate', '--sync', id]).catch(() => {});
  await waitFor(() => session.execute("return document.querySelector('.titleBar .dragRegion') !== null"), {
    what: 'the title bar',
  });
});

after(async () => {
  await session?.close();
  await env?.stop();
});

const geometry = () => windowGeometry(env.display, id);

/** A point on the drag strip, on the screen. */
async function stripPoint() {
  const rect = await session.execute(`const r = document.querySelector('.titleBar .dragRegion').getBoundingClientRect();
    return { left: r.left, top: r.top, width: r.width, height: r.height };`);
  assert.ok(rect.width >= 44, `a strip to press, ${JSON.stringify(rect)}`);
  const window = await geometry();
  return { x: Math.round(window.x + rect.left + rect.width / 2), y: Math.round(window.y + rect.top + rect.height / 2) };
}

const mouse = (...args) => x(env.display, 'xdotool', args);

test('a single click on the strip moves nothing', async () => {
  const before = await geometry();
  const at = await stripPoint();
  await mouse('mousemove', String(at.x), String(at.y));
  await mouse('click', '1');
  await sleep(1000);
  assert.deepEqual(await geometry(), before);
});

test('a press followed by motion moves the window', async () => {
  await sleep(600); // no double click with the press before
  const before = await geometry();
  const at = await stripPoint();
  await mouse('mousemove', String(at.x), String(at.y));
  await mouse('mousedown', '1');
  await sleep(200);
  for (let step = 1; step <= 10; step += 1) {
    await mouse('mousemove', String(at.x + step * 12), String(at.y + step * 6));
    await sleep(30);
  }
  await mouse('mouseup', '1');
  const moved = await waitFor(async () => {
    const now = await geometry();
    return now.x !== before.x || now.y !== before.y ? now : null;
  }, { what: 'the window to move' });
  assert.ok(moved.x > before.x && moved.y > before.y, JSON.stringify({ before, moved }));
  assert.equal(moved.width, before.width);
});

test('a double click maximises the window and a second one restores it', async () => {
  await sleep(600);
  const before = await geometry();
  let at = await stripPoint();
  await mouse('mousemove', String(at.x), String(at.y));
  await mouse('click', '--repeat', '2', '--delay', '80', '1');
  const maximised = await waitFor(async () => {
    const now = await geometry();
    return now.width > before.width ? now : null;
  }, { what: 'the maximised window' });
  assert.ok(maximised.height > before.height);

  await sleep(600);
  at = await stripPoint();
  await mouse('mousemove', String(at.x), String(at.y));
  await mouse('click', '--repeat', '2', '--delay', '80', '1');
  const restored = await waitFor(async () => {
    const now = await geometry();
    return now.width === before.width ? now : null;
  }, { what: 'the restored window' });
  assert.equal(restored.height, before.height);
});

const frameExtents = () => extentsOf(env.display, id);

test('while the page does not answer, the window manager frame stands in for its title bar', async () => {
  await sleep(600);
  const before = await geometry();
  const at = await stripPoint();
  assert.equal((await frameExtents())[2], 0, 'no frame while the page answers');
  const HOLD = 15_000;
  await session.execute(`setTimeout(() => { const end = Date.now() + ${HOLD}; while (Date.now() < end); }, 50); return true;`);
  const held = Date.now();
  await sleep(300);
  // The page's own strip is dead now; the press only makes the host ask the page.
  await mouse('mousemove', String(at.x), String(at.y));
  await mouse('click', '1');
  const top = await waitFor(async () => (await frameExtents())[2] || null, { timeout: HOLD - 3000, what: 'the frame' });
  // A double click on the frame's title maximises the window while the page is still held.
  const framed = await geometry();
  await mouse('mousemove', String(framed.x + Math.round(framed.width / 2)), String(framed.y - Math.round(top / 2)));
  await mouse('click', '--repeat', '2', '--delay', '80', '1');
  await waitFor(async () => ((await geometry()).width > before.width ? true : null), { what: 'the maximised window' });
  assert.ok(Date.now() - held < HOLD, 'the frame answered while the page was held');
  // Once the page answers again, the frame goes and the page's own title bar is back.
  await waitFor(async () => ((await frameExtents())[2] === 0 ? true : null), { timeout: 60_000, what: 'the frame to go' });
  await session.execute(`document.querySelector('[aria-label="最大化或还原"]').click(); return true;`);
  await waitFor(async () => ((await geometry()).width === before.width ? true : null), { what: 'the restored window' });
});
