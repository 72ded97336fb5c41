// The one place that knows the updater piece's own shape; the update flow sees only this.
import type { DownloadEvent } from '../shell/updater';

export type { DownloadEvent };

export interface OfferedUpdate {
  version: string;
  notes?: string | null;
  downloadAndInstall(onEvent: (event: DownloadEvent) => void): Promise<void>;
}

export interface Updater {
  // The update on offer, or null when there is none.
  check(): Promise<OfferedUpdate | null>;
}

export async function loadUpdater(): Promise<Updater> {
  const piece = await import('../shell/updater');
  return {
    async check() {
      const offer = await piece.check();
      if (!offer) return null;
      return {
        version: offer.version,
        notes: offer.body,
        downloadAndInstall: (onEvent) => piece.downloadAndInstall(offer.id, onEvent),
      };
    },
  };
}
