// The account dialog and its update section on the built shell in chromium,
// with the host double answering the account and update commands. Each state
// is photographed at 1280 and 680 px.
import { mkdirSync } from 'node:fs';
import { resolve } from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, test } from 'vitest';
import type { Page } from 'playwright-core';
import { animationsSettled, buildTestPage, launchPage, serveDirectory, settledBox, settledBoxes, type BrowserSession, type Served } from './harness';
import { installHostDouble } from './host-double';

const screenshotDir = resolve(__dirname, '__screenshots__');
mkdirSync(screenshotDir, { recursive: true });

let served: Served;
let session: BrowserSession | null = null;

beforeAll(async () => {
  served = await serveDirectory(await buildTestPage(resolve(__dirname, 'shell-page'), 'shell-page'));
});
afterEach(async () => {
  await session?.close();
  session = null;
});
afterAll(async () => {
  await served?.close();
});

const PHONE = '13800138000';
const user = {
  id: 'usr_1',
  email: null,
  phone: PHONE,
  displayName: '王小明',
  role: 'member',
  organizationId: null,
  plan: 'pro',
  billingStatus: 'active',
  membershipExpiresAt: null,
};
const quota = {
  planId: 'pro',
  periodStart: '2026-04-01T00:00:00Z',
  periodEnd: '2026-05-01T00:00:00Z',
  openingCredits: 20000,
  courtesyCredits: null,
  usedCredits: 7655,
  reservedCredits: null,
  remainingCredits: 12345,
  courtesyUsedCredits: null,
  courtesyRemainingCredits: null,
  spendableCredits: 12345,
  usedPercent: 38.3,
  remainingPercent: 61.7,
  exhausted: false,
  expiresAt: null,
};
const signedIn = {
  status: 'authenticated',
  user,
  device: { id: 'dev_1', deviceName: 'Vrel Office' },
  membership: { activePlanId: 'pro', activePlanName: '专业版', membershipExpiresAt: '2026-05-01T08:00:00+08:00', balances: [] },
  quota,
  accountSyncError: '会员信息读取超时，请稍后刷新。',
};
const signedOut = { status: 'loggedOut', user: null, device: null, membership: null, quota: null, accountSyncError: null };
const offline = { ...signedOut, status: 'offline', accountSyncError: '无法连接 Vrel Cloud。' };
const pending = { version: '0.2.0', currentVersion: '0.1.0', date: '2026-07-14 9:05:00.0 +00:00:00', notes: '修复打开大文档时的卡顿\n改进搜索的速度\n新增账号额度显示\n这一行在第四行，应被截去' };

interface Script {
  answers?: Record<string, unknown>;
  hold?: string[];
}

async function openWorkspace(width: number, script: Script = {}, height = 800): Promise<Page> {
  session = await launchPage({ width, height });
  const page = session.page;
  await page.addInitScript(installHostDouble);
  await page.addInitScript(({ answers, hold }) => {
    Object.assign(window.__hostDouble!.answers, answers);
    for (const command of hold) window.__hostDouble!.hold(command);
  }, { answers: script.answers ?? {}, hold: script.hold ?? [] });
  await page.goto(`${served.origin}/index.html`);
  await page.evaluate(() => window.__hostDouble!.dialogAnswers.push('/home/user/文档/季度经营分析报告.docx'));
  await page.locator('.openButton').click();
  await page.locator('.documentPlaceholder[data-status="ready"]').waitFor();
  return page;
}

async function openAccount(page: Page) {
  await page.locator('.documentPane[data-active="true"] .placeholderAccount').click();
  await page.locator('[role="dialog"][aria-labelledby="vrel-account-title"]').waitFor();
}

// Measured once the entrance has ended, in whole pixels.
function box(page: Page, selector: string) {
  return settledBox(page.locator(selector));
}

async function shot(page: Page, name: string) {
  await animationsSettled(page);
  await page.screenshot({ path: resolve(screenshotDir, `account-${name}.png`) });
}

const status = (page: Page) => page.locator('#vrel-app-update-status');
const updateButton = (page: Page) => page.locator('section[aria-labelledby="vrel-app-update-title"] button');

describe.each([{ width: 1280 }, { width: 680 }])('at $width px wide', ({ width }) => {
  test('restoring: the layer starts under the title bar, which stays usable', async () => {
    const page = await openWorkspace(width, { hold: ['auth_initialize'] });
    expect(await page.locator('.placeholderAccount').textContent()).toBe('正在恢复 Vrel 账号');
    await openAccount(page);
    await page.getByText('正在恢复登录状态').waitFor();
    const layer = await box(page, '.accountLayer');
    expect([layer.y, layer.width, layer.height]).toEqual([36, width, 800 - 36]);
    const dialog = await box(page, '.accountDialog');
    expect(dialog.width).toBe(400);
    expect(Math.abs(dialog.x + dialog.width / 2 - width / 2)).toBeLessThanOrEqual(1);
    const restoring = await box(page, '.accountRestoring');
    expect(restoring.height).toBeGreaterThanOrEqual(112);
    // Measured unturned: the box of a turning ring is larger.
    const spinner = await page.locator('.accountSpinner').evaluate((element) => [(element as HTMLElement).offsetWidth, (element as HTMLElement).offsetHeight]);
    expect(spinner).toEqual([16, 16]);
    // The title bar above the layer still takes presses.
    const onTitleBar = await page.evaluate(() => document.elementFromPoint(window.innerWidth - 10, 18)?.closest('header.titleBar') !== null);
    expect(onTitleBar).toBe(true);
    await shot(page, `restoring-${width}`);
    await page.evaluate(() => window.__hostDouble!.release('auth_initialize'));
    await page.getByRole('tablist', { name: '登录方式' }).waitFor();
    expect(await page.locator('.placeholderAccount').textContent()).toBe('登录 Vrel 账号');
    expect(await page.evaluate(() => window.__hostDouble!.calls.filter((call) => call.command === 'auth_initialize').length)).toBe(1);
    expect(session!.outsideRequests).toEqual([]);
  });

  test('sign-in in both modes, with a running countdown', async () => {
    const page = await openWorkspace(width, {
      answers: { auth_send_sms_code: { ok: true, channel: 'sms', target: '138****8000', expiresIn: 300, resendAfterSeconds: 60, devCode: null } },
    });
    await openAccount(page);
    const phone = page.getByPlaceholder('请输入手机号');
    await expect.poll(() => phone.evaluate((element) => element === document.activeElement)).toBe(true);
    await page.keyboard.type('138 0013 8000');
    expect(await phone.inputValue()).toBe(PHONE);
    for (const selector of ['input[placeholder="请输入手机号"]', 'input[placeholder="请输入密码"]', '.accountSubmit']) {
      expect((await box(page, selector)).height, selector).toBe(34);
    }
    await shot(page, `sign-in-password-${width}`);

    await page.getByRole('tab', { name: '验证码登录' }).click();
    await page.getByRole('button', { name: '获取验证码' }).click();
    await page.getByText('验证码已发送至 138****8000').waitFor();
    const send = await box(page, '.accountSendCode');
    expect(send.width).toBeGreaterThanOrEqual(78);
    expect(send.height).toBe(34);
    expect((await box(page, 'input[placeholder="6 位验证码"]')).height).toBe(34);
    await expect.poll(() => page.locator('.accountSendCode').textContent()).toMatch(/^5\ds$/);
    await page.locator('input[placeholder="6 位验证码"]').fill('12');
    await shot(page, `sign-in-sms-${width}`);
  });

  test('offline, then a failed reconnect: the error note, the message line and no reconnect', async () => {
    const page = await openWorkspace(width, { answers: { auth_initialize: offline } });
    expect(await page.locator('.placeholderAccount').textContent()).toBe('Vrel 账号暂时离线');
    await openAccount(page);
    await page.getByText('已检测到本机登录凭据，但暂时无法连接 Vrel Cloud。').waitFor();
    await page.getByRole('button', { name: '重新连接' }).waitFor();
    await shot(page, `offline-${width}`);
    await page.evaluate(() => window.__hostDouble!.answerNext('auth_initialize', { error: { code: 'cloud_network_error', message: '无法连接 Vrel Cloud，请检查网络后重试。', status: null, kind: 'network', retryable: true, requestId: null } }));
    await page.getByRole('button', { name: '重新连接' }).click();
    await page.locator('.accountMessage[data-error="true"]').waitFor();
    expect(await page.locator('.accountNote[data-error="true"]').textContent()).toBe('无法连接 Vrel Cloud，请检查网络后重试。');
    await shot(page, `reconnect-failed-${width}`);
  });

  test('registration after a first SMS sign-in', async () => {
    const page = await openWorkspace(width, {
      answers: {
        auth_login_sms: { kind: 'registrationRequired', registration: { requiresRegistration: true, phone: '13900139000', target: '139****9000', registrationToken: 'reg_1', expiresIn: 600 } },
      },
    });
    await openAccount(page);
    await page.getByRole('tab', { name: '验证码登录' }).click();
    await page.getByPlaceholder('请输入手机号').fill('13900139000');
    await page.getByPlaceholder('6 位验证码').fill('123456');
    await page.keyboard.press('Enter');
    await page.getByRole('heading', { name: '设置登录密码' }).waitFor();
    await page.getByPlaceholder('至少 8 位').fill('short');
    await page.getByRole('button', { name: '完成注册并登录' }).click();
    await page.getByText('密码至少需要 8 位。').waitFor();
    await shot(page, `registration-${width}`);
  });

  test('the account view with quota and sync note; the figures sit side by side, stacked at 680 px', async () => {
    const page = await openWorkspace(width, { answers: { auth_initialize: signedIn } });
    expect(await page.locator('.placeholderAccount').textContent()).toBe('Vrel 账号：王小明');
    await openAccount(page);
    await page.getByText('12,345').waitFor();
    await page.getByText('有效期至 2026/05/01').waitFor();
    await page.getByText('账号已登录，但部分会员信息暂未同步：会员信息读取超时，请稍后刷新。').waitFor();
    expect((await box(page, '.accountBadge')).width).toBe(40);
    const bar = await box(page, '.accountQuota');
    expect(bar.height).toBe(3);
    const fill = await box(page, '.accountQuotaFill');
    expect(Math.abs(fill.width - bar.width * 0.617)).toBeLessThanOrEqual(1);
    expect(await page.locator('.accountQuota').getAttribute('aria-label')).toBe('额度剩余 62%');
    const [first, second] = await settledBoxes(page.locator('.accountFigure'));
    if (width <= 680) expect(second.y).toBeGreaterThanOrEqual(first.bottom - 1);
    else expect(second.y).toBe(first.y);
    await shot(page, `account-view-${width}`);
  });

  test('update section: not configured, available with notes, downloading with and without a percentage', async () => {
    const page = await openWorkspace(width, {
      answers: { auth_initialize: signedIn, app_update_get_state: { currentVersion: '0.1.0', configured: false, pending: null } },
      hold: ['app_update_install'],
    });
    await openAccount(page);
    await expect.poll(() => status(page).textContent()).toBe('当前构建未配置签名更新通道');
    expect(await updateButton(page).isDisabled()).toBe(true);
    expect(await updateButton(page).getAttribute('title')).toBe('当前构建未配置签名更新通道');
    await page.locator('section[aria-labelledby="vrel-app-update-title"]').scrollIntoViewIfNeeded();
    await shot(page, `update-not-configured-${width}`);

    await page.keyboard.press('Escape');
    await page.evaluate((found) => {
      window.__hostDouble!.answers.app_update_get_state = { currentVersion: '0.1.0', configured: true, pending: found };
    }, pending);
    await openAccount(page);
    await expect.poll(() => status(page).textContent()).toBe('发现新版本 v0.2.0');
    const notes = page.locator('section[aria-labelledby="vrel-app-update-title"] p').last();
    const lineHeight = await notes.evaluate((element) => parseFloat(getComputedStyle(element).lineHeight));
    expect((await settledBox(notes)).height).toBeLessThanOrEqual(Math.round(lineHeight * 3) + 1);
    await page.locator('section[aria-labelledby="vrel-app-update-title"]').scrollIntoViewIfNeeded();
    await shot(page, `update-available-${width}`);

    await updateButton(page).click();
    await expect.poll(() => updateButton(page).textContent()).toBe('正在下载');
    expect(await page.getByRole('progressbar', { name: '更新下载进度' }).getAttribute('data-indeterminate')).toBe('true');
    await page.keyboard.press('Escape');
    expect(await page.locator('.accountDialog').count()).toBe(1);
    await shot(page, `update-downloading-${width}`);

    await page.evaluate(() => {
      window.__hostDouble!.sendOnChannel('app_update_install', { event: 'started', data: { contentLength: 3000 } });
      window.__hostDouble!.sendOnChannel('app_update_install', { event: 'progress', data: { chunkLength: 1500, downloaded: 1500, contentLength: 3000 } });
    });
    await expect.poll(() => status(page).textContent()).toBe('已下载 50%');
    expect(await updateButton(page).textContent()).toBe('下载 50%');
    const track = await box(page, '[role="progressbar"]');
    expect(track.height).toBe(3);
    const inner = await box(page, '[role="progressbar"] > span');
    expect(Math.abs(inner.width - track.width / 2)).toBeLessThanOrEqual(1);
    await shot(page, `update-downloading-50-${width}`);
  });

  test('update section: a failed check shows its message with "重新检查", enabled', async () => {
    const page = await openWorkspace(width, {
      answers: {
        app_update_get_state: { currentVersion: '0.1.0', configured: true, pending: null },
        app_update_check: { error: { code: 'update_request_failed', message: '检查或下载更新失败，请确认网络后重试。', retryable: true } },
      },
    });
    await openAccount(page);
    await expect.poll(() => status(page).textContent()).toBe('手动检查并安装签名更新');
    await updateButton(page).click();
    await expect.poll(() => status(page).textContent()).toBe('检查或下载更新失败，请确认网络后重试。');
    expect(await status(page).getAttribute('data-error')).toBe('true');
    expect(await updateButton(page).textContent()).toBe('重新检查');
    expect(await updateButton(page).isDisabled()).toBe(false);
    await shot(page, `update-error-${width}`);
  });
});

test('a short window caps the dialog below the title bar and scrolls it', async () => {
  const page = await openWorkspace(1280, { answers: { auth_initialize: signedIn } }, 480);
  await openAccount(page);
  await page.getByText('12,345').waitFor();
  const dialog = await box(page, '.accountDialog');
  expect(dialog.height).toBeLessThanOrEqual(480 - 36 - 48);
  const scrolls = await page.locator('.accountDialog').evaluate((element) => element.scrollHeight > element.clientHeight && getComputedStyle(element).overflowY === 'auto');
  expect(scrolls).toBe(true);
  await shot(page, 'short-window-1280');
});
