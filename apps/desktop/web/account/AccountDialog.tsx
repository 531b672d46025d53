// The account dialog: sign in by password or SMS code, set a password after a
// first SMS sign-in, the signed-in account, and the update section. It stays
// mounted while the workspace shows, so what the user typed, the chosen mode
// and a running resend countdown survive closing; closing clears the secrets
// and the messages.
//
// A modal layer below the title bar: the shell makes what lies behind it
// inert, and the dialog keeps the keyboard focus inside itself, so nothing in
// a document (its toolbar, its assistant) can change it while an update
// downloads.
import { useCallback, useEffect, useLayoutEffect, useRef, useState, type FormEvent, type MouseEvent } from 'react';
import { Button } from '../styles/Button';
import { errorMessage } from '../styles/errors';
import { Icon } from '../styles/Icon';
import { isTabKey } from '../styles/keys';
import { AccountView, MessageLine, type AccountBusy } from './AccountView';
import { AppUpdateSection } from './AppUpdateSection';
import { checkedPhone, digitsField } from './format';
import type { SmsRegistrationRequired } from './types';
import { useAppUpdate } from './useAppUpdate';
import type { AuthController } from './useAuth';
import './AccountDialog.css';

export interface AccountDialogProps {
  open: boolean;
  auth: AuthController;
  hasUnsavedDocuments: boolean;
  /**
   * A live reading of whether any document is unsaved, asked right before
   * the installer starts; without it the last `hasUnsavedDocuments` is used.
   */
  isAnyDocumentUnsaved?(): boolean;
  onClose(): void;
}

type SignInMode = 'password' | 'sms';
type Operation = Exclude<AccountBusy, null>;

const PHONE_LENGTH = 11;
const CODE_LENGTH = 6;
const OPERATION_FALLBACK = '账号操作失败，请重试。';

const TABBABLE = 'button, input, select, textarea, a[href], [tabindex]';

/** The controls of `root` that Tab visits, in document order. */
function tabbables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(TABBABLE)].filter(
    (element) =>
      element.tabIndex >= 0 &&
      !(element as HTMLButtonElement).disabled &&
      !element.closest('[inert]') &&
      !element.closest('[hidden]'),
  );
}

export function AccountDialog({ open, auth, hasUnsavedDocuments, isAnyDocumentUnsaved, onClose }: AccountDialogProps) {
  const [mode, setMode] = useState<SignInMode>('password');
  const [phone, setPhone] = useState('');
  const [password, setPassword] = useState('');
  const [code, setCode] = useState('');
  const [registration, setRegistration] = useState<SmsRegistrationRequired | null>(null);
  const [newPassword, setNewPassword] = useState('');
  const [confirmPassword, setConfirmPassword] = useState('');
  const [busy, setBusy] = useState<AccountBusy>(null);
  const [error, setError] = useState('');
  const [notice, setNotice] = useState('');
  const [countdown, setCountdown] = useState(0);
  const unsavedRef = useRef({ hasUnsavedDocuments, isAnyDocumentUnsaved });
  unsavedRef.current = { hasUnsavedDocuments, isAnyDocumentUnsaved };
  const readUnsaved = useCallback(() => {
    const { hasUnsavedDocuments: shown, isAnyDocumentUnsaved: read } = unsavedRef.current;
    return shown || (read ? read() : false);
  }, []);
  const update = useAppUpdate(open, readUnsaved);
  const updateBusy = update.phase === 'downloading' || update.phase === 'installing';
  const locked = busy !== null || updateBusy;

  const layerRef = useRef<HTMLDivElement>(null);
  const dialogRef = useRef<HTMLElement>(null);
  const phoneRef = useRef<HTMLInputElement>(null);
  const status = auth.state.status;

  // One repeating timer while the countdown runs, whether the dialog is
  // shown or not; it stops at 0.
  const counting = countdown > 0;
  useEffect(() => {
    if (!counting) return;
    const timer = setInterval(() => setCountdown((left) => Math.max(0, left - 1)), 1000);
    return () => clearInterval(timer);
  }, [counting]);

  const clearSecrets = useCallback(() => {
    setPassword('');
    setCode('');
    setRegistration(null);
    setNewPassword('');
    setConfirmPassword('');
  }, []);

  const wasOpen = useRef(open);
  useEffect(() => {
    if (wasOpen.current && !open) {
      clearSecrets();
      setBusy(null);
      setError('');
      setNotice('');
    }
    wasOpen.current = open;
  }, [open, clearSecrets]);

  useEffect(() => {
    if (status === 'authenticated') clearSecrets();
  }, [status, clearSecrets]);

  // Each opening puts the cursor in the phone field, once the view is drawn;
  // a view without it holds the focus on the dialog itself, since what had it
  // before is now behind the layer. Closing gives it back. Read before the
  // browser moves the focus off what just turned inert.
  useLayoutEffect(() => {
    if (!open) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const timer = setTimeout(() => {
      const dialog = dialogRef.current;
      if (phoneRef.current && !phoneRef.current.disabled) phoneRef.current.focus();
      else if (dialog && !dialog.contains(document.activeElement)) dialog.focus({ preventScroll: true });
    }, 0);
    return () => {
      clearTimeout(timer);
      if (previous && previous.isConnected && !previous.closest('[inert]')) previous.focus({ preventScroll: true });
    };
  }, [open]);

  const lockedRef = useRef(locked);
  lockedRef.current = locked;
  const onCloseRef = useRef(onClose);
  onCloseRef.current = onClose;
  const requestClose = useCallback(() => {
    if (lockedRef.current) return;
    // Under the unsaved-changes dialog the layer is inert and takes nothing.
    if (layerRef.current?.closest('[inert]')) return;
    onCloseRef.current();
  }, []);

  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      requestClose();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [open, requestClose]);

  // Tab and Shift+Tab go round the dialog's controls. Focus that fell out of
  // it (onto the page, or onto what is now inert) is brought back; focus the
  // user put on the title bar, which stays usable, keeps its own order.
  useEffect(() => {
    if (!open) return;
    const onKeyDown = (event: KeyboardEvent) => {
      if (!isTabKey(event) || event.defaultPrevented) return;
      const dialog = dialogRef.current;
      if (!dialog || dialog.closest('[inert]')) return;
      const focused = document.activeElement instanceof HTMLElement ? document.activeElement : null;
      const inside = focused !== null && dialog.contains(focused);
      const strayed = focused === null || focused === document.body || !focused.isConnected || focused.closest('[inert]') !== null;
      if (!inside && !strayed) return;
      const controls = tabbables(dialog);
      event.preventDefault();
      if (controls.length === 0) {
        dialog.focus({ preventScroll: true });
        return;
      }
      const first = controls[0];
      const last = controls[controls.length - 1];
      const at = focused ? controls.indexOf(focused) : -1;
      if (at === -1) (event.shiftKey ? last : first).focus();
      else if (event.shiftKey) (at === 0 ? last : controls[at - 1]).focus();
      else (at === controls.length - 1 ? first : controls[at + 1]).focus();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [open]);

  const run = useCallback(async (name: Operation, work: () => Promise<unknown>) => {
    setBusy(name);
    setError('');
    try {
      await work();
    } catch (failure) {
      setError(errorMessage(failure, OPERATION_FALLBACK));
    } finally {
      setBusy(null);
    }
  }, []);

  if (!open) return null;

  const takePhone = (): string | null => {
    const checked = checkedPhone(phone);
    if (checked === null) {
      setError('请输入正确的 11 位手机号。');
      return null;
    }
    setPhone(checked);
    return checked;
  };

  const submitPassword = () => {
    const checked = takePhone();
    if (checked === null) return;
    if (password === '') {
      setError('请输入密码。');
      return;
    }
    void run('password', async () => {
      await auth.loginPassword(checked, password);
      setNotice('');
    });
  };

  const sendCode = () => {
    const checked = takePhone();
    if (checked === null || countdown > 0) return;
    void run('send-code', async () => {
      const result = await auth.sendCode(checked);
      setCountdown(Math.max(1, result.resendAfterSeconds));
      setNotice(
        typeof result.devCode === 'string' && result.devCode !== ''
          ? `验证码已发送。开发验证码：${result.devCode}`
          : `验证码已发送至 ${result.target}`,
      );
    });
  };

  const submitSms = () => {
    const checked = takePhone();
    if (checked === null) return;
    const trimmed = code.trim();
    if (trimmed === '') {
      setError('请输入验证码。');
      return;
    }
    void run('sms', async () => {
      const result = await auth.loginSms(checked, trimmed);
      if (result.kind === 'registrationRequired') {
        setRegistration(result.registration);
        setNotice('手机号验证成功，请设置登录密码。');
      } else {
        setNotice('');
      }
    });
  };

  const submitRegistration = () => {
    if (!registration) return;
    if (newPassword.length < 8) {
      setError('密码至少需要 8 位。');
      return;
    }
    if (newPassword !== confirmPassword) {
      setError('两次输入的密码不一致。');
      return;
    }
    const held = registration;
    void run('registration', async () => {
      await auth.completeRegistration(held.phone, held.registrationToken, newPassword, confirmPassword);
      setNotice('');
    });
  };

  const onSignInSubmit = (event: FormEvent) => {
    event.preventDefault();
    if (mode === 'password') submitPassword();
    else submitSms();
  };

  const onRegistrationSubmit = (event: FormEvent) => {
    event.preventDefault();
    submitRegistration();
  };

  const chooseMode = (next: SignInMode) => {
    setMode(next);
    setError('');
    setNotice('');
  };

  const onBackdropPress = (event: MouseEvent<HTMLDivElement>) => {
    if (event.target !== event.currentTarget) return;
    // The press would take the focus off the dialog's control.
    event.preventDefault();
    requestClose();
  };

  const disabled = busy !== null;
  let body;
  if (status === 'restoring') {
    body = (
      <div className="accountRestoring" role="status">
        <span className="accountSpinner" aria-hidden="true" />
        <span>正在恢复登录状态</span>
      </div>
    );
  } else if (status === 'authenticated' && auth.state.user) {
    body = <AccountView auth={auth} busy={busy} error={error} run={run} />;
  } else if (registration) {
    body = (
      <form className="accountForm" onSubmit={onRegistrationSubmit} noValidate>
        <div className="accountStageHeading">
          <h3>设置登录密码</h3>
          <p>{registration.target}</p>
        </div>
        <label className="accountField">
          <span>密码</span>
          <input
            type="password"
            autoComplete="new-password"
            placeholder="至少 8 位"
            value={newPassword}
            disabled={disabled}
            onChange={(event) => setNewPassword(event.target.value)}
          />
        </label>
        <label className="accountField">
          <span>确认密码</span>
          <input
            type="password"
            autoComplete="new-password"
            placeholder="再次输入密码"
            value={confirmPassword}
            disabled={disabled}
            onChange={(event) => setConfirmPassword(event.target.value)}
          />
        </label>
        <MessageLine error={error} notice={notice} />
        <Button type="submit" size="large" variant="primary" className="accountSubmit" disabled={disabled}>
          {busy === 'registration' ? '正在创建账号' : '完成注册并登录'}
        </Button>
        <Button
          variant="ghost"
          disabled={disabled}
          onClick={() => {
            setRegistration(null);
            setError('');
            setNotice('');
          }}
        >
          返回登录
        </Button>
      </form>
    );
  } else {
    const sendLabel = busy === 'send-code' ? '发送中' : countdown > 0 ? `${countdown}s` : '获取验证码';
    body = (
      <>
        {status === 'offline' && <p className="accountNote">已检测到本机登录凭据，但暂时无法连接 Vrel Cloud。</p>}
        {auth.initializationError != null && (
          <p className="accountNote" data-error="true">
            {errorMessage(auth.initializationError, '无法恢复本机登录状态。')}
          </p>
        )}
        <div className="accountTabs" role="tablist" aria-label="登录方式">
          {(
            [
              ['password', '密码登录'],
              ['sms', '验证码登录'],
            ] as const
          ).map(([value, label]) => (
            <button
              key={value}
              type="button"
              role="tab"
              className="accountTab"
              aria-selected={mode === value}
              data-active={mode === value ? 'true' : undefined}
              disabled={disabled}
              onClick={() => chooseMode(value)}
            >
              {label}
            </button>
          ))}
        </div>
        <form className="accountForm" onSubmit={onSignInSubmit} noValidate>
          <label className="accountField">
            <span>手机号</span>
            <input
              ref={phoneRef}
              type="tel"
              inputMode="numeric"
              autoComplete="tel"
              maxLength={PHONE_LENGTH}
              placeholder="请输入手机号"
              value={phone}
              disabled={disabled}
              onChange={(event) => setPhone(digitsField(event.target.value, PHONE_LENGTH))}
            />
          </label>
          {mode === 'password' ? (
            <label className="accountField">
              <span>密码</span>
              <input
                type="password"
                autoComplete="current-password"
                placeholder="请输入密码"
                value={password}
                disabled={disabled}
                onChange={(event) => setPassword(event.target.value)}
              />
            </label>
          ) : (
            <label className="accountField">
              <span>验证码</span>
              <span className="accountCodeRow">
                <input
                  type="text"
                  inputMode="numeric"
                  autoComplete="one-time-code"
                  maxLength={CODE_LENGTH}
                  placeholder="6 位验证码"
                  value={code}
                  disabled={disabled}
                  onChange={(event) => setCode(digitsField(event.target.value, CODE_LENGTH))}
                />
                <Button className="accountSendCode" disabled={disabled || countdown > 0} onClick={sendCode}>
                  {sendLabel}
                </Button>
              </span>
            </label>
          )}
          <MessageLine error={error} notice={notice} />
          <Button type="submit" size="large" variant="primary" className="accountSubmit" disabled={disabled}>
            {busy === 'password' || busy === 'sms' ? '正在登录' : '登录'}
          </Button>
        </form>
        {status === 'offline' && (
          <Button variant="ghost" className="accountReconnect" disabled={disabled} onClick={() => void run('refresh', () => auth.retryInitialize())}>
            重新连接
          </Button>
        )}
      </>
    );
  }

  return (
    <div ref={layerRef} className="accountLayer" onMouseDown={onBackdropPress}>
      <section ref={dialogRef} className="accountDialog" role="dialog" aria-modal="true" aria-labelledby="vrel-account-title" tabIndex={-1}>
        <header className="accountHeader">
          <Icon name="user" size={16} className="accountHeaderIcon" />
          <div className="accountHeaderText">
            <h2 id="vrel-account-title">Vrel 账号</h2>
            <p>会员、额度和云端能力在 Vrel 产品间共用</p>
          </div>
          <Button size="compact" variant="ghost" iconOnly aria-label="关闭账号窗口" title="关闭" disabled={locked} onClick={requestClose}>
            <Icon name="x" size={15} />
          </Button>
        </header>
        <div className="accountBody">
          {body}
          <AppUpdateSection controller={update} hasUnsavedDocuments={hasUnsavedDocuments} disabled={disabled} />
        </div>
      </section>
    </div>
  );
}
