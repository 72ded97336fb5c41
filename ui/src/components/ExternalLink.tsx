import type { CSSProperties } from 'preact';
import { openExternal } from '../api';

// Addresses the opener accepts for a link that came from the backend. Anything else (a script
// address, a file path) is shown as plain text, so an answer cannot put an active link into the page.
const WEB_ADDRESS = /^https?:\/\//;

interface Props {
  href: string;
  style?: CSSProperties;
}

// A link that opens in the default browser instead of navigating the window.
export function ExternalLink({ href, style }: Props) {
  if (!WEB_ADDRESS.test(href)) return <span style={style}>{href}</span>;
  return (
    <a href={href} style={style} onClick={(e) => openInBrowser(e, href)}>
      {href}
    </a>
  );
}

// Click handler for links to any address the opener accepts; a failure to open is not shown.
export function openInBrowser(e: Event, href: string) {
  e.preventDefault();
  openExternal(href).catch(() => {});
}
