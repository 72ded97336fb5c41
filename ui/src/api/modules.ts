// Wrappers over the shell's folder dialog and link opener. Each module's script piece is fetched on
// first use.

// The chosen folder's path, or null when the user cancels.
export async function pickFolder(): Promise<string | null> {
  const { open } = await import('../shell/dialog');
  const chosen = await open({ directory: true, multiple: false });
  return typeof chosen === 'string' ? chosen : null;
}

// Opens the link with the system's default handler (the browser for web links).
export async function openExternal(url: string): Promise<void> {
  const { openUrl } = await import('../shell/opener');
  await openUrl(url);
}
