import { act, renderHook, waitFor } from '@testing-library/react';
import { useHostDouble } from '../tests/useHostDouble';
import { cloudError, offline, PHONE, signedIn } from './testRecords';
import { initialAuthState, signedOutAuthState } from './types';
import { useAuth } from './useAuth';

const host = useHostDouble();
const calls = (command: string) => host().calls.filter((call) => call.command === command);

describe('useAuth', () => {
  test('mounting restores once; the operations keep their identity across answers', async () => {
    host().answers.auth_initialize = signedIn;
    const { result, rerender } = renderHook(() => useAuth());
    expect(result.current.state).toEqual(initialAuthState);
    const first = result.current;
    await waitFor(() => expect(result.current.state).toEqual(signedIn));
    rerender();
    expect(calls('auth_initialize')).toHaveLength(1);
    for (const name of ['retryInitialize', 'loginPassword', 'sendCode', 'loginSms', 'completeRegistration', 'refreshAccount', 'logout'] as const) {
      expect(result.current[name]).toBe(first[name]);
    }
  });

  test('a failed restore leaves the signed-out state and holds the error', async () => {
    const failure = cloudError('登录已失效');
    host().answers.auth_initialize = { error: failure };
    const { result } = renderHook(() => useAuth());
    await waitFor(() => expect(result.current.initializationError).toEqual(failure));
    expect(result.current.state).toEqual(signedOutAuthState);
  });

  test('an answer after unmount is dropped', async () => {
    host().hold('auth_initialize');
    const { result, unmount } = renderHook(() => useAuth());
    const seen = result.current;
    unmount();
    host().release('auth_initialize');
    await act(async () => new Promise((resolve) => setTimeout(resolve, 10)));
    expect(result.current).toBe(seen);
    expect(result.current.state).toEqual(initialAuthState);
  });

  test('retryInitialize shows restoring first; on failure signs out and rejects with the same error', async () => {
    host().answers.auth_initialize = offline;
    const { result } = renderHook(() => useAuth());
    await waitFor(() => expect(result.current.state.status).toBe('offline'));
    const failure = cloudError('仍然无法连接');
    host().answerNext('auth_initialize', { error: failure });
    host().hold('auth_initialize');
    let retry!: Promise<unknown>;
    act(() => {
      retry = result.current.retryInitialize();
    });
    expect(result.current.state).toEqual(initialAuthState);
    expect(result.current.initializationError).toBeNull();
    host().release('auth_initialize');
    await act(async () => {
      await expect(retry).rejects.toEqual(failure);
    });
    expect(result.current.state).toEqual(signedOutAuthState);
    expect(result.current.initializationError).toEqual(failure);
  });

  test('sign-ins clear the restore error, an account refresh keeps it, a failure changes nothing', async () => {
    const failure = cloudError('恢复失败');
    host().answers.auth_initialize = { error: failure };
    const { result } = renderHook(() => useAuth());
    await waitFor(() => expect(result.current.initializationError).toEqual(failure));

    host().answerNext('auth_login_password', { error: cloudError('密码错误') });
    await act(async () => {
      await expect(result.current.loginPassword(PHONE, 'x')).rejects.toMatchObject({ message: '密码错误' });
    });
    expect(result.current.state).toEqual(signedOutAuthState);
    expect(result.current.initializationError).toEqual(failure);

    host().answerNext('auth_refresh_account', signedIn);
    await act(async () => {
      await result.current.refreshAccount();
    });
    expect(result.current.state).toEqual(signedIn);
    expect(result.current.initializationError).toEqual(failure);

    host().answerNext('auth_login_sms', { kind: 'authenticated', state: signedIn });
    await act(async () => {
      await result.current.loginSms(PHONE, '123456');
    });
    expect(result.current.initializationError).toBeNull();
    expect(calls('auth_login_sms')[0].args).toEqual({ request: { phone: PHONE, code: '123456' } });
  });
});
