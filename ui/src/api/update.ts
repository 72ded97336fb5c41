// The update check and, on request, its install with a restart into the new version. The updater
// and process pieces are fetched on the first check.
import type { DownloadEvent } from '../shell/updater';
import type { UpdateDescription, UpdateProgress } from './types';

// Reports go to `onProgress` of the call that produced the description; a description obtained
// without one installs silently.
export async function checkAndInstallUpdate(onProgress?: (progress: UpdateProgress) => void): Promise<UpdateDescription> {
  const [updater, { restart }] = await Promise.all([import('../shell/updater'), import('../shell/process')]);
  const offer = await updater.check();
  if (!offer) return { available: false };

  const install = async () => {
    let downloaded = 0;
    let total = 0;
    const onEvent = (e: DownloadEvent) => {
      switch (e.event) {
        case 'Started':
          total = e.data.contentLength ?? 0;
          onProgress?.({ phase: 'download', downloaded: 0, total });
          break;
        case 'Progress':
          downloaded += e.data.chunkLength;
          onProgress?.({ phase: 'download', downloaded, total });
          break;
        case 'Finished':
          onProgress?.({ phase: 'finished' });
          break;
      }
    };
    await updater.downloadAndInstall(offer.id, onEvent);
    await restart();
  };
  return { available: true, version: offer.version, notes: offer.body ?? undefined, install };
}
