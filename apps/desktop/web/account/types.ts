// The account records as the page receives them from the account commands.
// The host writes every declared key, an absent value as null; the page only
// reads them.

/** "restoring" is the page's own: the restore at start-up (or a retry) still runs. */
export type AuthStatus = 'loggedOut' | 'authenticated' | 'offline' | 'restoring';

export interface CloudUser {
  id: string;
  email: string | null;
  phone: string | null;
  displayName: string | null;
  role: string;
  organizationId: string | null;
  plan: string;
  billingStatus: string;
  membershipExpiresAt: string | null;
}

export interface CloudDevice {
  id: string;
  deviceName: string;
}

export interface MembershipBalance {
  planId: string;
  planName: string;
  remainingSeconds: number;
  remainingDays: number;
  active: boolean;
}

export interface MembershipStatus {
  activePlanId: string;
  activePlanName: string;
  membershipExpiresAt: string | null;
  balances: MembershipBalance[];
}

export interface BillingQuotaSnapshot {
  planId: string;
  periodStart: string;
  periodEnd: string;
  openingCredits: number | null;
  courtesyCredits: number | null;
  usedCredits: number | null;
  reservedCredits: number | null;
  remainingCredits: number | null;
  courtesyUsedCredits: number | null;
  courtesyRemainingCredits: number | null;
  spendableCredits: number | null;
  usedPercent: number;
  remainingPercent: number;
  exhausted: boolean;
  expiresAt: string | null;
}

// A type, not an interface: the document views take it as a plain record.
export type AuthSnapshot = {
  status: AuthStatus;
  user: CloudUser | null;
  device: CloudDevice | null;
  membership: MembershipStatus | null;
  quota: BillingQuotaSnapshot | null;
  accountSyncError: string | null;
};

export interface VerificationSendResult {
  ok: boolean;
  channel: string;
  target: string;
  expiresIn: number;
  resendAfterSeconds: number;
  devCode: string | null;
}

export interface SmsRegistrationRequired {
  requiresRegistration: boolean;
  phone: string;
  target: string;
  registrationToken: string;
  expiresIn: number;
}

export type SmsLoginResult =
  | { kind: 'authenticated'; state: AuthSnapshot }
  | { kind: 'registrationRequired'; registration: SmsRegistrationRequired };

export const initialAuthState: AuthSnapshot = {
  status: 'restoring',
  user: null,
  device: null,
  membership: null,
  quota: null,
  accountSyncError: null,
};

export const signedOutAuthState: AuthSnapshot = { ...initialAuthState, status: 'loggedOut' };

// Update records.

export interface PendingAppUpdate {
  version: string;
  currentVersion: string;
  date: string | null;
  notes: string | null;
}

export interface AppUpdateOverview {
  currentVersion: string;
  configured: boolean;
  pending: PendingAppUpdate | null;
}

export type AppUpdateEvent =
  | { event: 'started'; data: { contentLength: number | null } }
  | { event: 'progress'; data: { chunkLength: number; downloaded: number; contentLength: number | null } }
  | { event: 'finished' }
  | { event: 'installing'; data?: { confirmation?: string } };
