// Texts written into the stand-in's HTML pages.

/** Every character that could end a text or an attribute, as a numeric reference. */
export const escapeHtml = (t: string) => t.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`)
