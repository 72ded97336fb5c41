// The updater module, fetched on first use.
import { invoke } from './invoke';

export interface UpdateOffer {
  id: number;
  version: string;
  body: string | null;
}

// The update on offer, or null when there is none.
export function check(): Promise<UpdateOffer | null> {
  return invoke('plugin:updater|check');
}

// Downloads, verifies and installs an update that check() offered.
export function downloadAndInstall(id: number): Promise<void> {
  return invoke('plugin:updater|download_and_install', { id });
}
