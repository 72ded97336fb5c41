// The process module, fetched on first use: ends the agent and starts it again.
import { invoke } from './invoke';

export function restart(): Promise<void> {
  return invoke('plugin:process|restart');
}
