// The signed-in part of the account dialog: who is signed in, the plan and
// the credits, the quota, and the two account actions.
import { Button } from '../styles/Button';
import { accountCredits, accountIdentity, formatExpiry, quotaBar } from './format';
import type { AuthController } from './useAuth';

export type AccountBusy = 'password' | 'send-code' | 'sms' | 'registration' | 'refresh' | 'logout' | null;

export interface AccountViewProps {
  auth: AuthController;
  busy: AccountBusy;
  error: string;
  run(name: Exclude<AccountBusy, null>, work: () => Promise<unknown>): Promise<void>;
}

export function MessageLine({ error, notice }: { error: string; notice: string }) {
  if (error) {
    return (
      <p className="accountMessage" data-error="true" role="alert">
        {error}
      </p>
    );
  }
  if (notice) {
    return (
      <p className="accountMessage" role="status">
        {notice}
      </p>
    );
  }
  return null;
}

export function AccountView({ auth, busy, error, run }: AccountViewProps) {
  const snapshot = auth.state;
  const user = snapshot.user;
  if (snapshot.status !== 'authenticated' || !user) return null;
  const identity = accountIdentity(user);
  const membership = snapshot.membership;
  const quota = snapshot.quota;
  const plan = membership?.activePlanName ?? user.plan;
  const expiry = membership?.membershipExpiresAt;
  const bar = quota ? quotaBar(quota.remainingPercent) : null;

  return (
    <div className="accountView">
      <div className="accountIdentity">
        <span className="accountBadge" aria-hidden="true">
          {identity.badge}
        </span>
        <div className="accountIdentityText">
          <strong className="accountName">{identity.name}</strong>
          <span className="accountSecondLine">{identity.secondLine}</span>
        </div>
      </div>
      <div className="accountFigures">
        <div className="accountFigure">
          <span className="accountFigureLabel">当前会员</span>
          <strong className="accountFigureValue">{plan}</strong>
          <span className="accountFigureNote">{expiry ? `有效期至 ${formatExpiry(expiry)}` : '账号权益已同步'}</span>
        </div>
        <div className="accountFigure">
          <span className="accountFigureLabel">可用额度</span>
          <strong className="accountFigureValue accountCredits">{accountCredits(snapshot)}</strong>
          <span className="accountFigureNote">{quota?.exhausted ? '本周期额度已用完' : '当前账期'}</span>
        </div>
      </div>
      {bar && (
        <div className="accountQuota" aria-label={bar.label} role="img">
          <span className="accountQuotaFill" style={{ width: `${bar.fill}%` }} />
        </div>
      )}
      {snapshot.accountSyncError && <p className="accountNote">账号已登录，但部分会员信息暂未同步：{snapshot.accountSyncError}</p>}
      <MessageLine error={error} notice="" />
      <div className="accountActions">
        <Button variant="ghost" disabled={busy !== null} onClick={() => void run('refresh', () => auth.refreshAccount())}>
          {busy === 'refresh' ? '刷新中' : '刷新状态'}
        </Button>
        <Button variant="ghost" disabled={busy !== null} onClick={() => void run('logout', () => auth.logout())}>
          {busy === 'logout' ? '正在退出' : '退出登录'}
        </Button>
      </div>
      <p className="accountFootnote">登录凭据保存在系统安全凭据存储中，不会交给文档页面。</p>
    </div>
  );
}
