// The update commands. The install's promise settles only on failure: a
// successful install ends the application. Between the verified download and
// the installer's start the host waits for the page's word, since documents
// may have become unsaved while the package downloaded; the word carries the
// confirmation of the install's `installing` event, or the host refuses it.
import { Channel, invoke } from '../shell/ipc';
import type { AppUpdateEvent, AppUpdateOverview } from './types';

export const updateApi = {
  getState: () => invoke('app_update_get_state') as Promise<AppUpdateOverview>,
  check: () => invoke('app_update_check') as Promise<AppUpdateOverview>,
  install: (onEvent: (event: AppUpdateEvent) => void) =>
    invoke('app_update_install', { onEvent: new Channel<unknown>((message) => onEvent(message as AppUpdateEvent)) }) as Promise<never>,
  confirmInstall: (proceed: boolean, confirmation: string) => invoke('app_update_confirm_install', { proceed, confirmation }) as Promise<null>,
};
