// The window's account: the root calls this once, so the page restores the
// sign-in exactly once per load, and every view reads the same state.
// Operations keep their identity for the life of the hook; a failed one
// rejects with the host's error value and changes nothing (except the
// restore retry, which falls back to the signed-out state).
import { useEffect, useMemo, useRef, useState } from 'react';
import { authApi } from './authApi';
import { initialAuthState, signedOutAuthState, type AuthSnapshot, type SmsLoginResult, type VerificationSendResult } from './types';

export interface AuthController {
  state: AuthSnapshot;
  initializationError: unknown;
  retryInitialize(): Promise<AuthSnapshot>;
  loginPassword(phone: string, password: string): Promise<AuthSnapshot>;
  sendCode(phone: string): Promise<VerificationSendResult>;
  loginSms(phone: string, code: string): Promise<SmsLoginResult>;
  completeRegistration(phone: string, registrationToken: string, password: string, confirmPassword: string): Promise<AuthSnapshot>;
  refreshAccount(): Promise<AuthSnapshot>;
  logout(): Promise<AuthSnapshot>;
}

export type AuthOperations = Omit<AuthController, 'state' | 'initializationError'>;

export function useAuth(): AuthController {
  const [state, setState] = useState<AuthSnapshot>(initialAuthState);
  const [initializationError, setInitializationError] = useState<unknown>(null);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    let current = true;
    authApi.initialize().then(
      (snapshot) => {
        if (!current) return;
        setState(snapshot);
      },
      (error: unknown) => {
        if (!current) return;
        setInitializationError(error);
        setState(signedOutAuthState);
      },
    );
    return () => {
      current = false;
      mounted.current = false;
    };
  }, []);

  const operations = useMemo<AuthOperations>(() => {
    // Answers that arrive after the hook went away are dropped.
    const apply = (update: () => void) => {
      if (mounted.current) update();
    };
    const signedIn = (snapshot: AuthSnapshot) => {
      apply(() => {
        setInitializationError(null);
        setState(snapshot);
      });
      return snapshot;
    };
    return {
      async retryInitialize() {
        apply(() => {
          setInitializationError(null);
          setState(initialAuthState);
        });
        try {
          const snapshot = await authApi.initialize();
          apply(() => setState(snapshot));
          return snapshot;
        } catch (error) {
          apply(() => {
            setInitializationError(error);
            setState(signedOutAuthState);
          });
          throw error;
        }
      },
      loginPassword: async (phone, password) => signedIn(await authApi.loginPassword(phone, password)),
      sendCode: (phone) => authApi.sendSmsCode(phone),
      async loginSms(phone, code) {
        const result = await authApi.loginSms(phone, code);
        if (result.kind === 'authenticated') signedIn(result.state);
        return result;
      },
      completeRegistration: async (phone, registrationToken, password, confirmPassword) =>
        signedIn(await authApi.completeSmsRegistration(phone, registrationToken, password, confirmPassword)),
      async refreshAccount() {
        const snapshot = await authApi.refreshAccount();
        apply(() => setState(snapshot));
        return snapshot;
      },
      logout: async () => signedIn(await authApi.logout()),
    };
  }, []);

  return useMemo(() => ({ state, initializationError, ...operations }), [state, initializationError, operations]);
}
