// One wrapper per native command. Names and argument keys follow shell/commands.json (a test holds
// them to it); answers and error texts pass through untouched.
import { invoke } from '../shell/invoke';
import type { PollResponse, StatusResponse, UploadHistoryItem, VantoraFolder } from './types';

export const hasJwt = () => invoke<boolean>('has_jwt', {});
export const requestLink = (email: string) => invoke<null>('request_login_link', { email });
export const pollLogin = () => invoke<PollResponse>('poll_login', {});
export const logout = () => invoke<null>('logout', {});
export const getStatus = () => invoke<StatusResponse>('get_status', {});
export const setWatchFolder = (path: string) => invoke<null>('set_watch_folder', { path });
export const setAutostart = (enabled: boolean) => invoke<null>('set_autostart', { enabled });
export const getUploads = () => invoke<UploadHistoryItem[]>('get_uploads', {});
export const listVantoraFolders = () => invoke<VantoraFolder[]>('list_vantora_folders', {});
export const setVantoraFolder = (parentId: string, parentName: string) =>
  invoke<null>('set_vantora_folder', { parentId, parentName });
