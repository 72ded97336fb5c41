// The records the native commands answer with, as the page reads them. The wrappers hand them on
// unchanged; the screens read only the keys they show.

export interface PollResponse {
  status?: string;
}

export interface UploadedRecord {
  path: string;
  size: number;
  mtime_ms: number;
  video_id: string;
  play_link: string;
  title: string;
  uploaded_at_ms: number;
}

export interface StatusResponse {
  email: string | null;
  vantora_parent_id: string | null;
  vantora_parent_name: string | null;
  watch_folder: string | null;
  watcher_state: string;
  current_file: string | null;
  progress_pct: number | null;
  last_uploaded: UploadedRecord | null;
  last_error: string | null;
  autostart_enabled: boolean;
}

export interface UploadHistoryItem {
  id: number;
  title?: string | null;
  sizeBytes?: number | null;
  vantoraVideoId?: string | null;
  playLink?: string | null;
  status: string;
  createdAt: number;
  completedAt?: number | null;
}

export interface VantoraFolder {
  id: string;
  name: string;
  path: string;
  project_id: string;
  project_name: string;
}

// What the progress callback of an update install receives.
export type UpdateProgress = { phase: 'download'; downloaded: number; total: number } | { phase: 'finished' };

export type UpdateDescription =
  | { available: false }
  | { available: true; version: string; notes?: string; install: () => Promise<void> };
