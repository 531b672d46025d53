// One wrapper per account command the page uses. Each returns the bridge's
// promise as it is: resolved with the host's record, rejected with the
// host's error value (a cloud error record, or the argument error's text).
// The page never asks for `auth_get_state`: the hook holds the state.
import { invoke } from '../shell/ipc';
import type { AuthSnapshot, SmsLoginResult, VerificationSendResult } from './types';

export const authApi = {
  initialize: () => invoke('auth_initialize') as Promise<AuthSnapshot>,
  loginPassword: (phone: string, password: string) =>
    invoke('auth_login_password', { request: { phone, password } }) as Promise<AuthSnapshot>,
  sendSmsCode: (phone: string) => invoke('auth_send_sms_code', { request: { phone } }) as Promise<VerificationSendResult>,
  loginSms: (phone: string, code: string) => invoke('auth_login_sms', { request: { phone, code } }) as Promise<SmsLoginResult>,
  completeSmsRegistration: (phone: string, registrationToken: string, password: string, confirmPassword: string) =>
    invoke('auth_complete_sms_registration', { request: { phone, registrationToken, password, confirmPassword } }) as Promise<AuthSnapshot>,
  refreshAccount: () => invoke('auth_refresh_account') as Promise<AuthSnapshot>,
  logout: () => invoke('auth_logout') as Promise<AuthSnapshot>,
};
