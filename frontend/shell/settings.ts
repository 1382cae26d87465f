// Settings fixed when the interface is built (Vite variables `VITE_…`, read
// by `npm run build`); each has the default the product ships with.

/** WhatsApp's web-share address; a delivery's share message travels in its `text` parameter. */
export const WHATSAPP_SHARE_URL: string = import.meta.env.VITE_WHATSAPP_SHARE_URL || 'https://wa.me/'
