import { SUPPORT_CONTACT } from '../config';
import { openInBrowser } from './ExternalLink';

export function SupportFooter() {
  return (
    <footer class="support">
      <p class="muted" style={{ textAlign: 'center', fontSize: '12px' }}>
        Возникли вопросы — напишите{' '}
        <a href={SUPPORT_CONTACT.href} onClick={(e) => openInBrowser(e, SUPPORT_CONTACT.href)}>
          {SUPPORT_CONTACT.text}
        </a>
      </p>
    </footer>
  );
}
