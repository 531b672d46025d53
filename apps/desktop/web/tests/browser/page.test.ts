import { afterAll, beforeAll, expect, test } from 'vitest';
import { launchPage, serveDist, type BrowserSession, type Served } from './harness';

let served: Served;
let session: BrowserSession;

beforeAll(async () => {
  served = await serveDist();
  session = await launchPage();
});
afterAll(async () => {
  await session?.close();
  await served?.close();
});

test('the built page mounts into #root with the product title', async () => {
  await session.page.goto(`${served.origin}/index.html`);
  await session.page.waitForSelector('#root main.emptyWindow', { state: 'attached' });
  expect(await session.page.title()).toBe('Vrel Office');
  expect(session.outsideRequests).toEqual([]);
});
