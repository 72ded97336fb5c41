// The opener module, fetched on first use: hands a link to the system's default handler.
import { invoke } from './invoke';

export function openUrl(url: string): Promise<void> {
  return invoke('plugin:opener|open_url', { url });
}
