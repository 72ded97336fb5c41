// The support contact shown at the foot of every screen; the maker's support address of the
// agent's configuration.
export const SUPPORT_CONTACT = {
  text: 'support@qorv.app',
  href: 'mailto:support@qorv.app',
};
