// The updater module, fetched on first use.
import { Channel, invoke } from './invoke';

export interface UpdateOffer {
  id: number;
  version: string;
  body: string | null; // the release notes
  date: string | null; // RFC 3339
}

// What the module reports while it downloads: the length it was announced (null without one), each
// block received, and the end of the download.
export type DownloadEvent =
  | { event: 'Started'; data: { contentLength?: number | null } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished' };

// The update on offer, or null when there is none.
export function check(): Promise<UpdateOffer | null> {
  return invoke('plugin:updater|check');
}

// Downloads, verifies and installs an update that check() offered, reporting to `onEvent`.
export function downloadAndInstall(id: number, onEvent?: (event: DownloadEvent) => void): Promise<void> {
  if (!onEvent) return invoke('plugin:updater|download_and_install', { id });
  const on_event = new Channel<DownloadEvent>();
  on_event.onmessage = onEvent;
  return invoke('plugin:updater|download_and_install', { id, on_event });
}
