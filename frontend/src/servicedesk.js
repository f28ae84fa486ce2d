// Contact data of the service desk, set at build time (servicedesk.json).
/* global __SERVICE_DESK__ */
export const serviceDesk = typeof __SERVICE_DESK__ !== 'undefined'
  ? __SERVICE_DESK__
  : { chatNumber: '', phone: '', chatLink: '', qr: '' };
