// The page's own state, one per page, and the desk panel helpers every
// screen shares.
export function emptyDesk() {
  return { buttons: [], calls: [], lists: {}, modules: {}, avisoPlayOnce: false };
}

export const pageState = {
  view: '',
  viewLocked: false,
  deskapp: emptyDesk(),
  deskShape: '',
  templates: null,
  timeline: [],
  snap: null,
  chimeEnabled: true,
  deviceUid: '',
  logo: '',
  unregistered: false,
  blocked: '',
  blockedSince: '',
  wasUnblocked: false,
  live: false,
  accent: null,
  volDrag: false,
  volSent: null,
  version: '',
};

// Lists and maps may arrive as JSON null; the page treats them as empty.
export const list = (v) => (Array.isArray(v) ? v : []);
export const map = (v) => (v !== null && typeof v === 'object' && !Array.isArray(v) ? v : {});

export function moduleOn(name) {
  return map(pageState.deskapp.modules)[name] === true;
}

export function playOnce() {
  return pageState.deskapp.avisoPlayOnce === true;
}

export function enabledButtons() {
  return list(pageState.deskapp.buttons).filter((b) => b && typeof b === 'object' && b.enabled !== false);
}

export function buttonLabel(b) {
  return String(b.label ?? '').trim() || String(b.id ?? '');
}

export function buttonImage(b) {
  return b.imageUrl || b.imageURL || '';
}
