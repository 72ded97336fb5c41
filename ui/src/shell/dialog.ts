// The file dialog module, fetched on first use.
import { invoke } from './invoke';

export interface OpenOptions {
  directory?: boolean;
  multiple?: boolean;
}

// The chosen path (a list with `multiple`), or null when the user cancels.
export function open(options: OpenOptions = {}): Promise<string | string[] | null> {
  return invoke('plugin:dialog|open', { options });
}
