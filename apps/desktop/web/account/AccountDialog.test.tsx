process.env.TZ = 'Asia/Shanghai';

import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useHostDouble } from '../tests/useHostDouble';
import { AccountDialog } from './AccountDialog';
import { cloudError, offline, PHONE, registration, signedIn } from './testRecords';
import { signedOutAuthState } from './types';
import { useAuth } from './useAuth';

const host = useHostDouble();
const calls = (command: string) => host().calls.filter((call) => call.command === command);
const accountCalls = () => host().calls.filter((call) => call.command.startsWith('auth_') && call.command !== 'auth_initialize');

function Harness({ open, onClose, unsaved = false }: { open: boolean; onClose(): void; unsaved?: boolean }) {
  const auth = useAuth();
  return <AccountDialog open={open} auth={auth} hasUnsavedDocuments={unsaved} onClose={onClose} />;
}

async function settle() {
  await act(async () => new Promise((resolve) => setTimeout(resolve, 0)));
}

async function showDialog(onClose = vi.fn()) {
  const view = render(<Harness open onClose={onClose} />);
  await screen.findByRole('tablist', { name: '登录方式' });
  await settle();
  return { ...view, onClose, reopen: (open: boolean) => view.rerender(<Harness open={open} onClose={onClose} />) };
}

const phoneField = () => screen.getByPlaceholderText('请输入手机号') as HTMLInputElement;
const message = () => document.querySelector('.accountMessage');

describe('the sign-in view', () => {
  test('a pasted spaced number meets the length limit first and is then refused by the phone rule', async () => {
    await showDialog();
    await userEvent.click(phoneField());
    await userEvent.paste('138 0013 8000');
    expect(phoneField().value).toBe('138001380');
    await userEvent.type(screen.getByPlaceholderText('请输入密码'), 'secret');
    await userEvent.click(screen.getByRole('button', { name: '登录' }));
    expect(message()).toHaveTextContent('请输入正确的 11 位手机号。');
    expect(accountCalls()).toHaveLength(0);
  });

  test.each([
    { mode: 'password', phone: '23800138000', secret: 'pw', error: '请输入正确的 11 位手机号。' },
    { mode: 'password', phone: PHONE, secret: '', error: '请输入密码。' },
    { mode: 'sms', phone: PHONE, secret: '', error: '请输入验证码。' },
    { mode: 'sms', phone: '2380013800', secret: '123', error: '请输入正确的 11 位手机号。' },
  ])('$mode with $phone and $secret: "$error", no command sent', async ({ mode, phone, secret, error }) => {
    await showDialog();
    if (mode === 'sms') await userEvent.click(screen.getByRole('tab', { name: '验证码登录' }));
    await userEvent.type(phoneField(), phone);
    const field = screen.getByPlaceholderText(mode === 'sms' ? '6 位验证码' : '请输入密码');
    if (secret) await userEvent.type(field, secret);
    await userEvent.type(field, '{Enter}');
    expect(message()).toHaveTextContent(error);
    expect(message()).toHaveAttribute('role', 'alert');
    expect(accountCalls()).toHaveLength(0);
  });

  test('the password is sent untrimmed; a failure keeps it and shows the server message', async () => {
    host().answerNext('auth_login_password', { error: cloudError('手机号或密码错误。') });
    await showDialog();
    await userEvent.type(phoneField(), ' 1a38001 38000');
    expect(phoneField().value).toBe('13800138000');
    await userEvent.type(screen.getByPlaceholderText('请输入密码'), ' pw ');
    await userEvent.click(screen.getByRole('button', { name: '登录' }));
    await waitFor(() => expect(message()).toHaveTextContent('手机号或密码错误。'));
    expect(calls('auth_login_password')[0].args).toEqual({ request: { phone: PHONE, password: ' pw ' } });
    expect(screen.getByPlaceholderText('请输入密码')).toHaveValue(' pw ');
  });

  test('the code is sent trimmed; a first SMS sign-in registers with the server phone and token', async () => {
    host().answerNext('auth_login_sms', { kind: 'registrationRequired', registration });
    host().answerNext('auth_login_sms', { kind: 'registrationRequired', registration });
    await showDialog();
    await userEvent.click(screen.getByRole('tab', { name: '验证码登录' }));
    await userEvent.type(phoneField(), PHONE);
    await userEvent.type(screen.getByPlaceholderText('6 位验证码'), '1 2 3');
    await userEvent.click(screen.getByRole('button', { name: '登录' }));
    await screen.findByRole('heading', { name: '设置登录密码' });
    expect(calls('auth_login_sms')[0].args).toEqual({ request: { phone: PHONE, code: '123' } });
    expect(screen.getByText('139****9000')).toBeInTheDocument();
    expect(message()).toHaveTextContent('手机号验证成功，请设置登录密码。');

    const [password, confirmation] = [screen.getByPlaceholderText('至少 8 位'), screen.getByPlaceholderText('再次输入密码')];
    await userEvent.type(password, '1234567');
    await userEvent.click(screen.getByRole('button', { name: '完成注册并登录' }));
    expect(message()).toHaveTextContent('密码至少需要 8 位。');
    await userEvent.clear(password);
    await userEvent.type(password, '        ');
    await userEvent.type(confirmation, '       x');
    await userEvent.click(screen.getByRole('button', { name: '完成注册并登录' }));
    expect(message()).toHaveTextContent('两次输入的密码不一致。');
    expect(calls('auth_complete_sms_registration')).toHaveLength(0);

    await userEvent.click(screen.getByRole('button', { name: '返回登录' }));
    expect(screen.getByRole('tab', { name: '验证码登录' })).toHaveAttribute('aria-selected', 'true');
    expect(message()).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: '登录' }));
    await screen.findByRole('heading', { name: '设置登录密码' });
    // The two password fields kept their text.
    expect(screen.getByPlaceholderText('至少 8 位')).toHaveValue('        ');
    await userEvent.clear(screen.getByPlaceholderText('再次输入密码'));
    await userEvent.type(screen.getByPlaceholderText('再次输入密码'), '        ');
    host().answerNext('auth_complete_sms_registration', signedIn);
    await userEvent.click(screen.getByRole('button', { name: '完成注册并登录' }));
    await screen.findByText('王小明');
    expect(calls('auth_complete_sms_registration')[0].args).toEqual({
      request: { phone: '13900139000', registrationToken: 'reg_token_1', password: '        ', confirmPassword: '        ' },
    });
  });

  test.each([
    { devCode: '246810', notice: '验证码已发送。开发验证码：246810' },
    { devCode: null, notice: '验证码已发送至 138****8000' },
    { devCode: '', notice: '验证码已发送至 138****8000' },
  ])('the send notice with devCode $devCode', async ({ devCode, notice }) => {
    host().answerNext('auth_send_sms_code', { ok: true, channel: 'sms', target: '138****8000', expiresIn: 300, resendAfterSeconds: 60, devCode });
    await showDialog();
    await userEvent.click(screen.getByRole('tab', { name: '验证码登录' }));
    await userEvent.type(phoneField(), PHONE);
    await userEvent.click(screen.getByRole('button', { name: '获取验证码' }));
    await waitFor(() => expect(message()).toHaveTextContent(notice));
    expect(message()).toHaveAttribute('role', 'status');
  });
});

describe('the countdown', () => {
  afterEach(() => vi.useRealTimers());

  test.each([
    { after: 0, shown: ['1s', '获取验证码'] },
    { after: 60, shown: ['60s', '59s'] },
  ])('resendAfterSeconds $after shows $shown', async ({ after, shown }) => {
    host().answerNext('auth_send_sms_code', { ok: true, channel: 'sms', target: 't', expiresIn: 300, resendAfterSeconds: after, devCode: null });
    await showDialog();
    fireEvent.click(screen.getByRole('tab', { name: '验证码登录' }));
    fireEvent.change(phoneField(), { target: { value: PHONE } });
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole('button', { name: '获取验证码' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    const send = () => document.querySelector('.accountSendCode')!;
    expect(send()).toHaveTextContent(shown[0]);
    expect(send()).toBeDisabled();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(1000);
    });
    expect(send()).toHaveTextContent(shown[1]);
  });

  test('closing keeps the mode, the phone and the running countdown, and clears code, error and notice', async () => {
    host().answerNext('auth_send_sms_code', { ok: true, channel: 'sms', target: 't', expiresIn: 300, resendAfterSeconds: 60, devCode: '111111' });
    const { reopen } = await showDialog();
    fireEvent.click(screen.getByRole('tab', { name: '验证码登录' }));
    fireEvent.change(phoneField(), { target: { value: PHONE } });
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole('button', { name: '获取验证码' }));
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    fireEvent.change(screen.getByPlaceholderText('6 位验证码'), { target: { value: '12' } });
    expect(message()).toHaveTextContent('验证码已发送。开发验证码：111111');
    reopen(false);
    expect(screen.queryByRole('dialog')).toBeNull();
    await act(async () => {
      await vi.advanceTimersByTimeAsync(5000);
    });
    reopen(true);
    await act(async () => {
      await vi.advanceTimersByTimeAsync(0);
    });
    expect(screen.getByRole('tab', { name: '验证码登录' })).toHaveAttribute('aria-selected', 'true');
    expect(phoneField()).toHaveValue(PHONE);
    expect(phoneField()).toHaveFocus();
    expect(screen.getByPlaceholderText('6 位验证码')).toHaveValue('');
    expect(message()).toBeNull();
    expect(document.querySelector('.accountSendCode')).toHaveTextContent('55s');
  });
});

describe('closing', () => {
  test('Escape, a press on the backdrop and the close button close; a press inside does not', async () => {
    const { onClose } = await showDialog();
    await userEvent.keyboard('{Escape}');
    fireEvent.mouseDown(document.querySelector('.accountLayer')!);
    fireEvent.mouseDown(screen.getByRole('dialog'));
    await userEvent.click(screen.getByRole('button', { name: '关闭账号窗口' }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  test('none of them closes while a sign-in runs', async () => {
    host().hold('auth_login_password');
    host().answerNext('auth_login_password', signedIn);
    const { onClose } = await showDialog();
    await userEvent.type(phoneField(), PHONE);
    await userEvent.type(screen.getByPlaceholderText('请输入密码'), 'pw{Enter}');
    expect(screen.getByRole('button', { name: '正在登录' })).toBeDisabled();
    expect(phoneField()).toBeDisabled();
    expect(screen.getByRole('tab', { name: '密码登录' })).toBeDisabled();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(document.querySelector('.accountLayer')!);
    expect(screen.getByRole('button', { name: '关闭账号窗口' })).toBeDisabled();
    expect(onClose).not.toHaveBeenCalled();
    host().release('auth_login_password');
    await screen.findByText('王小明');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  test('none of them closes while an update downloads', async () => {
    const overview = { currentVersion: '0.1.0', configured: true, pending: { version: '0.2.0', currentVersion: '0.1.0', date: null, notes: null } };
    host().answers.app_update_get_state = overview;
    host().hold('app_update_install');
    const { onClose } = await showDialog();
    await userEvent.click(await screen.findByRole('button', { name: '安装 v0.2.0' }));
    await screen.findByRole('button', { name: '正在下载' });
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(document.querySelector('.accountLayer')!);
    expect(screen.getByRole('button', { name: '关闭账号窗口' })).toBeDisabled();
    expect(onClose).not.toHaveBeenCalled();
  });

  test('the listener is there only while open, and the layer takes nothing while inert', async () => {
    const onClose = vi.fn();
    const view = render(
      <div>
        <Harness open={false} onClose={onClose} />
      </div>,
    );
    await settle();
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    view.rerender(
      <div inert>
        <Harness open onClose={onClose} />
      </div>,
    );
    await settle();
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.mouseDown(document.querySelector('.accountLayer')!);
    expect(onClose).not.toHaveBeenCalled();
  });
});

describe('the account', () => {
  test('the account view with plan, expiry, credits and quota; refresh keeps the view; sign-out keeps mode and phone', async () => {
    host().answers.auth_initialize = { ...signedIn, accountSyncError: '会员信息读取失败。', quota: { ...signedIn.quota!, remainingPercent: 104.6 } };
    render(<Harness open onClose={vi.fn()} />);
    await screen.findByText('王小明');
    expect(screen.getAllByText('138****8000')).toHaveLength(1);
    expect(screen.getByText('专业版')).toBeInTheDocument();
    expect(screen.getByText('有效期至 2026/05/01')).toBeInTheDocument();
    expect(screen.getByText('12,345')).toBeInTheDocument();
    expect(screen.getByText('当前账期')).toBeInTheDocument();
    const bar = screen.getByLabelText('额度剩余 105%');
    expect((bar.firstChild as HTMLElement).style.width).toBe('100%');
    expect(screen.getByText('账号已登录，但部分会员信息暂未同步：会员信息读取失败。')).toBeInTheDocument();

    host().answerNext('auth_refresh_account', { error: cloudError('刷新失败。') });
    await userEvent.click(screen.getByRole('button', { name: '刷新状态' }));
    await waitFor(() => expect(message()).toHaveTextContent('刷新失败。'));
    expect(screen.getByText('王小明')).toBeInTheDocument();

    await userEvent.click(screen.getByRole('button', { name: '退出登录' }));
    await screen.findByRole('tablist', { name: '登录方式' });
    expect(screen.getByRole('tab', { name: '密码登录' })).toHaveAttribute('aria-selected', 'true');
  });

  test.each([
    { membership: null, quota: { remainingPercent: -3, exhausted: true, spendableCredits: null, remainingCredits: null }, plan: 'pro', note: '账号权益已同步', credits: '—', label: '额度剩余 -3%', fill: '0%' },
    { membership: { membershipExpiresAt: 'abc' }, quota: null, plan: '专业版', note: '有效期至 abc', credits: '—', label: null, fill: null },
  ])('figures: $note, $credits', async ({ membership, quota, plan, note, credits, label, fill }) => {
    host().answers.auth_initialize = {
      ...signedIn,
      membership: membership && { ...signedIn.membership!, ...membership },
      quota: quota && { ...signedIn.quota!, ...quota },
    };
    render(<Harness open onClose={vi.fn()} />);
    await screen.findByText('王小明');
    expect(screen.getByText(plan)).toBeInTheDocument();
    expect(screen.getByText(note)).toBeInTheDocument();
    expect(document.querySelector('.accountCredits')).toHaveTextContent(credits);
    if (quota?.exhausted) expect(screen.getByText('本周期额度已用完')).toBeInTheDocument();
    if (label) expect((screen.getByLabelText(label).firstChild as HTMLElement).style.width).toBe(fill);
    else expect(document.querySelector('.accountQuota')).toBeNull();
  });

  test('offline: the note and "重新连接"; a failed reconnect shows its error in the note and in the message line', async () => {
    host().answers.auth_initialize = offline;
    render(<Harness open onClose={vi.fn()} />);
    await screen.findByText('已检测到本机登录凭据，但暂时无法连接 Vrel Cloud。');
    host().hold('auth_initialize');
    host().answerNext('auth_initialize', { error: cloudError('无法连接 Vrel Cloud。') });
    await userEvent.click(screen.getByRole('button', { name: '重新连接' }));
    expect(screen.getByText('正在恢复登录状态')).toBeInTheDocument();
    host().release('auth_initialize');
    await waitFor(() => expect(message()).toHaveTextContent('无法连接 Vrel Cloud。'));
    expect(document.querySelector('.accountNote[data-error="true"]')).toHaveTextContent('无法连接 Vrel Cloud。');
    expect(screen.queryByRole('button', { name: '重新连接' })).toBeNull();

    host().answerNext('auth_login_password', signedIn);
    await userEvent.type(phoneField(), PHONE);
    await userEvent.type(screen.getByPlaceholderText('请输入密码'), 'pw{Enter}');
    await screen.findByText('王小明');
    await userEvent.click(screen.getByRole('button', { name: '退出登录' }));
    await screen.findByRole('tablist', { name: '登录方式' });
    expect(document.querySelector('.accountNote[data-error="true"]')).toBeNull();
    expect(screen.getByPlaceholderText('请输入密码')).toHaveValue('');
  });

  test('a failed restore at start-up shows the error note with its fallback', async () => {
    host().answers.auth_initialize = { error: { code: 'x', message: '' } };
    render(<Harness open onClose={vi.fn()} />);
    await screen.findByText('无法恢复本机登录状态。');
    expect(message()).toBeNull();
    expect(signedOutAuthState.status).toBe('loggedOut');
  });
});

describe('focus', () => {
  const pending = { version: '0.2.0', currentVersion: '0.1.0', date: null, notes: null };
  const inDialog = () => screen.getByRole('dialog', { name: 'Vrel 账号' }).contains(document.activeElement);
  const focusable = () =>
    [...screen.getByRole('dialog', { name: 'Vrel 账号' }).querySelectorAll<HTMLElement>('button, input')].filter(
      (element) => !(element as HTMLButtonElement).disabled,
    );

  test.each([
    { view: 'sign-in', auth: null },
    { view: 'account', auth: signedIn },
  ])('the $view view takes the focus when it opens; Tab and Shift+Tab wrap inside it', async ({ auth }) => {
    if (auth) host().answers.auth_initialize = auth;
    const outside = document.createElement('button');
    document.body.append(outside);
    outside.focus();
    render(<Harness open onClose={vi.fn()} />);
    await screen.findByRole('button', { name: '刷新状态' }).catch(() => screen.findByRole('tablist', { name: '登录方式' }));
    await settle();
    expect(inDialog()).toBe(true);
    const controls = focusable();
    controls[controls.length - 1].focus();
    await userEvent.tab();
    expect(document.activeElement).toBe(controls[0]);
    await userEvent.tab({ shift: true });
    expect(document.activeElement).toBe(controls[controls.length - 1]);
    // Focus lost to the page (a control turned disabled, a press on the layer) comes back in.
    outside.focus();
    await userEvent.tab();
    expect(inDialog()).toBe(true);
    outside.remove();
  });

  // Tab as WebKitGTK reports it: Shift+Tab comes with the key "Unidentified".
  test.each([
    { form: 'Tab', key: 'Tab' },
    { form: 'WebKitGTK', key: 'Unidentified' },
  ])('Shift+Tab in the $form form on the first control goes round to the last', async ({ key }) => {
    render(<Harness open onClose={vi.fn()} />);
    await screen.findByRole('tablist', { name: '登录方式' });
    await settle();
    const controls = focusable();
    controls[0].focus();
    expect(fireEvent.keyDown(controls[0], { key, code: 'Tab', shiftKey: true })).toBe(false);
    expect(document.activeElement).toBe(controls[controls.length - 1]);
    expect(fireEvent.keyDown(controls[controls.length - 1], { key: 'Tab', code: 'Tab' })).toBe(false);
    expect(document.activeElement).toBe(controls[0]);
  });

  test('while an update downloads and nothing in it can take the focus, Tab is kept on the dialog', async () => {
    host().answers.app_update_get_state = { currentVersion: '0.1.0', configured: true, pending };
    host().hold('app_update_install');
    host().hold('auth_login_password');
    await showDialog();
    await userEvent.type(phoneField(), PHONE);
    await userEvent.type(screen.getByPlaceholderText('请输入密码'), 'pw');
    await userEvent.click(screen.getByRole('button', { name: '安装 v0.2.0' }));
    await screen.findByRole('button', { name: '正在下载' });
    await userEvent.type(screen.getByPlaceholderText('请输入密码'), '{Enter}');
    await screen.findByRole('button', { name: '正在登录' });
    expect(focusable()).toEqual([]);
    await userEvent.tab();
    expect(document.activeElement).toBe(screen.getByRole('dialog', { name: 'Vrel 账号' }));
  });

  test('the install goes ahead only when no document is unsaved at its last step', async () => {
    host().answers.app_update_get_state = { currentVersion: '0.1.0', configured: true, pending };
    host().hold('app_update_install');
    let unsaved = false;
    render(<AccountDialogWith isAnyDocumentUnsaved={() => unsaved} />);
    const send = (message: unknown) => act(() => host().sendOnChannel('app_update_install', message));
    const confirms = () => calls('app_update_confirm_install').map((call) => call.args);

    await userEvent.click(await screen.findByRole('button', { name: '安装 v0.2.0' }));
    send({ event: 'started', data: { contentLength: null } });
    // The shell has not yet redrawn with the new unsaved mark: the live reading decides.
    unsaved = true;
    send({ event: 'finished' });
    expect(confirms()).toEqual([]);
    // without the host's confirmation there is nothing to answer
    send({ event: 'installing' });
    await settle();
    expect(confirms()).toEqual([]);
    send({ event: 'installing', data: { confirmation: 'c-1' } });
    await waitFor(() => expect(confirms()).toEqual([{ proceed: false, confirmation: 'c-1' }]));
    // A repeated event gives no second word.
    send({ event: 'installing', data: { confirmation: 'c-2' } });
    await settle();
    expect(confirms()).toEqual([{ proceed: false, confirmation: 'c-1' }]);
  });

  test('a clean workspace lets the install go ahead', async () => {
    host().answers.app_update_get_state = { currentVersion: '0.1.0', configured: true, pending };
    host().hold('app_update_install');
    render(<AccountDialogWith isAnyDocumentUnsaved={() => false} />);
    await userEvent.click(await screen.findByRole('button', { name: '安装 v0.2.0' }));
    act(() => host().sendOnChannel('app_update_install', { event: 'finished' }));
    act(() => host().sendOnChannel('app_update_install', { event: 'installing', data: { confirmation: 'c-1' } }));
    await waitFor(() => expect(calls('app_update_confirm_install').map((call) => call.args)).toEqual([{ proceed: true, confirmation: 'c-1' }]));
  });
});

function AccountDialogWith({ isAnyDocumentUnsaved }: { isAnyDocumentUnsaved(): boolean }) {
  const auth = useAuth();
  return <AccountDialog open auth={auth} hasUnsavedDocuments={false} isAnyDocumentUnsaved={isAnyDocumentUnsaved} onClose={() => {}} />;
}
