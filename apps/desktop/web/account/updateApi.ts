// The three update commands. The install's promise settles only on failure:
// a successful install ends the application.
import { Channel, invoke } from '../shell/ipc';
import type { AppUpdateEvent, AppUpdateOverview } from './types';

export const updateApi = {
  getState: () => invoke('app_update_get_state') as Promise<AppUpdateOverview>,
  check: () => invoke('app_update_check') as Promise<AppUpdateOverview>,
  install: (onEvent: (event: AppUpdateEvent) => void) =>
    invoke('app_update_install', { onEvent: new Channel<unknown>((message) => onEvent(message as AppUpdateEvent)) }) as Promise<never>,
};
