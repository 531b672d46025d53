import { act, render, renderHook, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useHostDouble } from '../tests/useHostDouble';
import { AppUpdateSection } from './AppUpdateSection';
import type { AppUpdateOverview } from './types';
import { applyUpdateEvent, initialUpdateFields, progressPercent, useAppUpdate } from './useAppUpdate';

const host = useHostDouble();
const calls = (command: string) => host().calls.filter((call) => call.command === command);

const current: AppUpdateOverview = { currentVersion: '0.1.0', configured: true, pending: null };
const available: AppUpdateOverview = {
  currentVersion: '0.1.0',
  configured: true,
  pending: { version: '0.2.0', currentVersion: '0.1.0', date: '2026-07-14 9:05:00.0 +00:00:00', notes: '  修复若干问题\n改进性能  ' },
};
const updateError = (message: string) => ({ error: { code: 'update_request_failed', message, retryable: true } });

function Section({ open = true, unsaved = false, disabled = false }: { open?: boolean; unsaved?: boolean; disabled?: boolean }) {
  const controller = useAppUpdate(open);
  return <AppUpdateSection controller={controller} hasUnsavedDocuments={unsaved} disabled={disabled} />;
}

const status = () => document.getElementById('vrel-app-update-status')!;
const button = () => screen.getByRole('button');

describe('progress', () => {
  test.each([
    [1500, 3000, 50],
    [1, 200, 1],
    [1, 400, 0],
    [5, 1000, 1],
    [3000, 3000, 100],
    [9000, 3000, 100],
    [10, 0, null],
    [10, null, null],
  ])('%d of %j -> %j', (downloaded, length, percent) => {
    expect(progressPercent(downloaded, length)).toBe(percent);
  });

  test('a progress event without a length keeps the length held before', () => {
    let fields = applyUpdateEvent(initialUpdateFields, { event: 'started', data: { contentLength: 3000 } });
    fields = applyUpdateEvent(fields, { event: 'progress', data: { chunkLength: 1500, downloaded: 1500, contentLength: null } });
    expect(fields).toMatchObject({ phase: 'downloading', downloaded: 1500, contentLength: 3000 });
    fields = applyUpdateEvent(fields, { event: 'finished' });
    expect(fields.phase).toBe('installing');
  });
});

describe('useAppUpdate', () => {
  test('every opening reloads; a load overtaken by closing changes nothing', async () => {
    host().answers.app_update_get_state = current;
    const { result, rerender } = renderHook(({ open }) => useAppUpdate(open), { initialProps: { open: false } });
    expect(calls('app_update_get_state')).toHaveLength(0);
    rerender({ open: true });
    await waitFor(() => expect(result.current.phase).toBe('idle'));
    expect(result.current.currentVersion).toBe('0.1.0');

    host().hold('app_update_get_state');
    host().answerNext('app_update_get_state', available);
    rerender({ open: false });
    rerender({ open: true });
    expect(result.current.phase).toBe('loading');
    rerender({ open: false });
    host().release('app_update_get_state');
    await act(async () => new Promise((resolve) => setTimeout(resolve, 10)));
    // Closing resets nothing, and the stale answer was not applied.
    expect(result.current.phase).toBe('loading');
    expect(result.current.overview).toBeNull();
    rerender({ open: true });
    await waitFor(() => expect(result.current.phase).toBe('idle'));
    expect(calls('app_update_get_state')).toHaveLength(3);
  });
});

describe('the section', () => {
  test('a build without an update channel, as the host answers it: the status, no error, and no check to press', async () => {
    render(<Section />);
    await waitFor(() => expect(status()).toHaveTextContent('当前构建未配置签名更新通道'));
    expect(status()).not.toHaveAttribute('data-error', 'true');
    expect(button()).toHaveTextContent('检查更新');
    expect(button()).toBeDisabled();
    await userEvent.click(button());
    expect(calls('app_update_check')).toHaveLength(0);
  });

  test('not configured: the status and a disabled button with the tooltip', async () => {
    host().answers.app_update_get_state = { ...current, configured: false };
    render(<Section />);
    await waitFor(() => expect(status()).toHaveTextContent('当前构建未配置签名更新通道'));
    expect(button()).toHaveTextContent('检查更新');
    expect(button()).toBeDisabled();
    expect(button()).toHaveAttribute('title', '当前构建未配置签名更新通道');
    expect(screen.getByRole('heading', { name: '应用更新' }).parentElement).toHaveTextContent('应用更新v0.1.0');
  });

  test('a check: "检查中", then current; a failed check over a pending update keeps it', async () => {
    host().answers.app_update_get_state = current;
    host().hold('app_update_check');
    host().answerNext('app_update_check', current);
    render(<Section />);
    await waitFor(() => expect(status()).toHaveTextContent('手动检查并安装签名更新'));
    expect(button()).not.toHaveAttribute('title');
    await userEvent.click(button());
    expect(status()).toHaveTextContent('正在检查新版本');
    expect(button()).toHaveTextContent('检查中');
    expect(button()).toBeDisabled();
    host().release('app_update_check');
    await waitFor(() => expect(status()).toHaveTextContent('当前已是最新版本'));

    host().answerNext('app_update_check', available);
    await userEvent.click(button());
    await waitFor(() => expect(status()).toHaveTextContent('发现新版本 v0.2.0'));
    expect(button()).toHaveAttribute('data-variant', 'primary');
    expect(screen.getByText(/修复若干问题/).textContent).toBe('修复若干问题\n改进性能');
  });

  test('a failed check keeps the pending update: the error, and the button still installs', async () => {
    host().answers.app_update_get_state = available;
    host().answerNext('app_update_check', updateError('检查或下载更新失败，请确认网络后重试。'));
    const { result } = renderHook(() => useAppUpdate(true));
    await waitFor(() => expect(result.current.phase).toBe('available'));
    await act(() => result.current.check());
    expect(result.current.phase).toBe('error');
    render(<AppUpdateSection controller={result.current} hasUnsavedDocuments={false} />);
    expect(status()).toHaveTextContent('检查或下载更新失败，请确认网络后重试。');
    expect(button()).toHaveTextContent('安装 v0.2.0');
    expect(button()).toBeEnabled();
  });

  test('install: started, progress with and without a length, finished', async () => {
    host().answers.app_update_get_state = available;
    host().hold('app_update_install');
    render(<Section />);
    await userEvent.click(await screen.findByRole('button', { name: '安装 v0.2.0' }));
    const bar = () => screen.getByRole('progressbar', { name: '更新下载进度' });
    expect(status()).toHaveTextContent('正在安全下载更新');
    expect(button()).toHaveTextContent('正在下载');
    expect(bar()).toHaveAttribute('data-indeterminate', 'true');
    expect(bar()).not.toHaveAttribute('aria-valuenow');

    const send = (message: unknown) => act(() => host().sendOnChannel('app_update_install', message));
    send({ event: 'started', data: { contentLength: 0 } });
    send({ event: 'progress', data: { chunkLength: 10, downloaded: 10, contentLength: 0 } });
    expect(button()).toHaveTextContent('正在下载');
    expect(bar()).toHaveAttribute('data-indeterminate', 'true');

    send({ event: 'progress', data: { chunkLength: 1490, downloaded: 1500, contentLength: 3000 } });
    expect(status()).toHaveTextContent('已下载 50%');
    expect(button()).toHaveTextContent('下载 50%');
    expect(button()).toBeDisabled();
    expect(bar()).toHaveAttribute('aria-valuenow', '50');
    expect(bar()).not.toHaveAttribute('data-indeterminate');
    send({ event: 'progress', data: { chunkLength: 750, downloaded: 2250, contentLength: null } });
    expect(button()).toHaveTextContent('下载 75%');

    send({ event: 'finished' });
    expect(status()).toHaveTextContent('正在安装，完成后应用将自动重启');
    expect(button()).toHaveTextContent('正在安装');
  });

  test('a failed install keeps the update to install again', async () => {
    host().answers.app_update_get_state = available;
    host().answerNext('app_update_install', { error: { code: 'update_package_too_large', message: '', retryable: false } });
    render(<Section />);
    await userEvent.click(await screen.findByRole('button', { name: '安装 v0.2.0' }));
    await waitFor(() => expect(status()).toHaveTextContent('更新安装失败，请确认网络后重试。'));
    expect(button()).toHaveTextContent('安装 v0.2.0');
  });

  test('a pending update with unsaved documents waits for the save, with no new check', async () => {
    host().answers.app_update_get_state = available;
    const { rerender } = render(<Section unsaved />);
    await waitFor(() => expect(status()).toHaveTextContent('发现新版本，请先保存所有文档修改'));
    expect(button()).toBeDisabled();
    rerender(<Section />);
    expect(status()).toHaveTextContent('发现新版本 v0.2.0');
    expect(button()).toBeEnabled();
    expect(calls('app_update_check')).toHaveLength(0);
    expect(calls('app_update_get_state')).toHaveLength(1);
  });

  test.each([
    { notes: ' \n\t ', shown: false },
    { notes: null, shown: false },
  ])('notes $notes are not shown', async ({ notes }) => {
    host().answers.app_update_get_state = { ...available, pending: { ...available.pending!, notes } };
    render(<Section />);
    await waitFor(() => expect(status()).toHaveTextContent('发现新版本 v0.2.0'));
    expect(document.querySelectorAll('section p')).toHaveLength(1);
  });

  test('the account dialog\'s own work disables the button', async () => {
    host().answers.app_update_get_state = current;
    render(<Section disabled />);
    await waitFor(() => expect(status()).toHaveTextContent('手动检查并安装签名更新'));
    expect(button()).toBeDisabled();
  });
});
