// Account records as the host writes them, for the account tests.
import { signedOutAuthState, type AuthSnapshot, type CloudUser, type SmsRegistrationRequired } from './types';

export const PHONE = '13800138000';

export const user: CloudUser = {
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

export const signedIn: AuthSnapshot = {
  status: 'authenticated',
  user,
  device: { id: 'dev_1', deviceName: 'Vrel Office' },
  membership: { activePlanId: 'pro', activePlanName: '专业版', membershipExpiresAt: '2026-04-30T20:00:00Z', balances: [] },
  quota: {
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
  },
  accountSyncError: null,
};

export const offline: AuthSnapshot = { ...signedOutAuthState, status: 'offline', accountSyncError: '无法连接 Vrel Cloud，请检查网络后重试。' };

export const registration: SmsRegistrationRequired = {
  requiresRegistration: true,
  phone: '13900139000',
  target: '139****9000',
  registrationToken: 'reg_token_1',
  expiresIn: 600,
};

export const cloudError = (message: string) => ({
  code: 'cloud_unauthorized',
  message,
  status: 401,
  kind: 'unauthorized',
  retryable: false,
  requestId: 'office_1',
});
