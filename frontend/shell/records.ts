// Records exchanged with the Vantel web service. The web-service stand-in
// (webservice/) imports these same types, so both sides agree on each shape.

/** Watermark settings kept in the user's profile. */
export interface WatermarkConfig {
  enabled: boolean
  text: string
  font: string
  color: string
  opacity: number
  sizePercent: number
  position: string
  rotationDeg?: number
  tile?: boolean
}

/** The signed-in account, as GET /api/auth/me answers it. */
export interface User {
  id: string
  name: string
  email: string
  slug: string | null
  watermark_config: WatermarkConfig | string | null
  public_s3_destination_id: string | null
}

/** Answer of POST /api/auth/login. */
export interface LoginAnswer {
  token: string
  user: User
}

export type LocalState = 'local' | 'partial' | 'cloud'

/** One shoot, as GET /api/sessions lists it (after normalisation in the store). */
export interface Session {
  id: string
  name: string
  type: string
  shoot_date: string | null
  created_at: string
  location: string | null
  client_id: string | null
  photo_count: number
  video_count: number
  total_size_bytes: number
  delete_protected: boolean
  local_state: LocalState
}

/** Body of POST /api/sessions (camelCase, as every request body); the form sends all five keys. */
export interface SessionCreateBody {
  name: string
  type: string
  shootDate: string | null
  location: string | null
  clientId: string | null
}

/** Body of PUT /api/sessions/{id}: any subset of these keys. */
export interface SessionPatchBody {
  name?: string
  type?: string
  shootDate?: string | null
  location?: string | null
  clientId?: string | null
  deleteProtected?: boolean
  localState?: LocalState
}

/** One cover record of GET /api/sessions/covers. */
export interface CoverRecord {
  id: string
  thumbUrl: string
}

/** Answer of GET /api/sessions/covers?count=N. */
export interface CoversAnswer {
  covers: Record<string, CoverRecord[]>
}

/** A session category, kept only on the device. */
export interface SessionType {
  id: string
  label: string
  color: string
}

/** Every failure of the web service. */
export interface ErrorAnswer {
  error: string
}

export type MediaType = 'photo' | 'video'

/** One photo or video of a session (its `id` is the media id). */
export interface Photo {
  id: string
  session_id: string
  original_filename: string
  title: string | null
  format: string
  version: number
  width: number | null
  height: number | null
  file_size_bytes: number | null
  media_type: MediaType
  duration_ms: number | null
  video_renditions: string | null
  date_taken: string | null
  camera_make: string | null
  camera_model: string | null
  lens_model: string | null
  shutter_speed: string | null
  aperture: string | null
  iso: string | null
  focal_length: string | null
  gps_lat: number | null
  gps_lon: number | null
  is_trashed: boolean
  /** A backup state text the service may send (absent when it has none). */
  sync_state?: string
}

/** Signed addresses of one item's stored files (any may be missing). */
export interface PhotoUrls {
  thumbUrl?: string
  previewUrl?: string
  webUrl?: string
  /** Rendition height (as text) to its address. */
  videoUrls?: Record<string, string>
}

/** Answer of GET /api/photos/session/{id}/urls: media id to its addresses. */
export interface PhotoUrlsAnswer {
  urls: Record<string, PhotoUrls>
}

/** Body of PUT /api/photos/{id}: any of these keys. */
export interface PhotoPatchBody {
  isTrashed?: boolean
  title?: string | null
  videoRenditions?: number[]
}

/** Body of POST /api/photos/move. */
export interface PhotoMoveBody {
  photoIds: string[]
  sessionId: string
}

/** Answer of DELETE /api/photos/session/{id}/trash. */
export interface TrashEmptied {
  removed: number
  ids: string[]
}

/** A storage destination as the service lists it (keys come separately). */
export interface Destination {
  id: string
  name: string
  endpoint: string
  bucket: string
  region: string
  access_key_id: string
  priority: number
  managed: boolean
  quota_bytes: number | null
}

/** One client of the account, as GET /api/clients lists it. */
export interface Client {
  id: string
  name: string
  email: string | null
  phone: string | null
  notes: string | null
  /** Sessions attached to the client (0 when the service gives none). */
  session_count: number
  created_at: string
}

/** Body of POST /api/clients and PUT /api/clients/{id}: all four keys, texts trimmed, empty ones null. */
export interface ClientBody {
  name: string
  email: string | null
  phone: string | null
  notes: string | null
}

/** One delivery of the account, as GET /api/deliveries lists it (after normalisation in the store). */
export interface Delivery {
  id: string
  name: string
  slug: string | null
  session_id: string | null
  session_name: string | null
  /** A key of DELIVERY_THEMES. */
  theme: string
  /** A key of ACCESS_MODES: `public` or `code`. */
  access_mode: string
  is_published: boolean
  allow_downloads: boolean
  sales_mode: SalesMode
  free_downloads_default: number
  freed_at: string | null
  freed_by: string | null
  section_count: number
  /** Media items of the delivery, videos included. */
  photo_count: number
  video_count: number
  code_count: number
  created_at: string
}

// ---- The photographer's web site ------------------------------------------

/** A reference from the site document to one library photo. */
export interface PhotoRef {
  photoId: string
  sessionId: string
}

export type SitePaletteKey = 'noir' | 'ardoise' | 'blanc' | 'creme'
export type HeadingFontKey = 'playfair' | 'cormorant' | 'lora' | 'inter' | 'montserrat' | 'poppins'
export type BodyFontKey = 'sans' | 'serif'
export type SiteBlockType = 'hero' | 'gallery' | 'text' | 'split' | 'deliveries' | 'contact' | 'spacer'

export interface HeroBlock {
  id: string
  type: 'hero'
  photo: PhotoRef | null
  title: string
  subtitle: string
  height: 'full' | 'large' | 'medium'
  align: 'center' | 'left'
  overlay: number
  buttonLabel: string
  /** Empty, the id of a page of the document, or an http(s) address. */
  buttonTarget: string
}

export interface GalleryBlock {
  id: string
  type: 'gallery'
  photos: PhotoRef[]
  layout: 'masonry' | 'grid' | 'large'
  columns: 2 | 3 | 4
  gap: 'none' | 'small' | 'medium'
}

export interface TextBlock {
  id: string
  type: 'text'
  heading: string
  body: string
  align: 'center' | 'left'
  width: 'narrow' | 'wide'
}

export interface SplitBlock {
  id: string
  type: 'split'
  photo: PhotoRef | null
  heading: string
  body: string
  imageSide: 'left' | 'right'
  buttonLabel: string
  buttonTarget: string
}

/** Shows the account's published deliveries when the site is rendered. */
export interface DeliveriesBlock {
  id: string
  type: 'deliveries'
  heading: string
  intro: string
}

export interface ContactBlock {
  id: string
  type: 'contact'
  heading: string
  body: string
  showEmail: boolean
  showPhone: boolean
  showSocials: boolean
  buttonLabel: string
}

export interface SpacerBlock {
  id: string
  type: 'spacer'
  size: 'small' | 'medium' | 'large'
  line: boolean
}

export type SiteBlock = HeroBlock | GalleryBlock | TextBlock | SplitBlock | DeliveriesBlock | ContactBlock | SpacerBlock

export interface SitePage {
  id: string
  title: string
  /** The page's address part; the empty text marks the home page. */
  slug: string
  inNav: boolean
  blocks: SiteBlock[]
}

export interface SiteIdentity {
  siteTitle: string
  tagline: string
  email: string
  phone: string
  instagram: string
  facebook: string
}

export interface SiteDesign {
  palette: SitePaletteKey
  /** `#` and six hexadecimal digits. */
  accent: string
  headingFont: HeadingFontKey
  bodyFont: BodyFontKey
  navStyle: 'center' | 'left'
  uppercaseNav: boolean
}

/** The whole site, stored by the service as it is sent. */
export interface SiteDocument {
  version: 1
  identity: SiteIdentity
  design: SiteDesign
  pages: SitePage[]
  footer: { text: string; showSocials: boolean }
  seo: { title: string; description: string }
}

/** Answer of GET /api/site (camelCase). */
export interface SiteState {
  isPublished: boolean
  publishedAt: string | null
  customDomain: string | null
  isDirty: boolean
  unreadMessages: number
  config: SiteDocument | null
}

/** One message sent by a visitor through the site's contact form. */
export interface ContactMessage {
  id: string
  sender_name: string
  sender_email?: string
  message: string
  created_at: string
  read_at: string | null
}

// ---- Products, payment collection, deliveries' parts, orders, lookup ----

export type ProductType = 'digital_unit' | 'digital_pack' | 'digital_full' | 'print' | 'mecene'

/** One catalogue product, as GET /api/products lists it (after normalisation in the store). */
export interface Product {
  id: string
  type: ProductType | string
  label: string
  currency: string | null
  default_price_cents: number
  pack_size: number | null
  default_on: boolean
  /** The high-definition file: always present, never deleted, deactivated or taken off the defaults. */
  is_hd_unit: boolean
  active: boolean
  sort_order: number
}

/** Body of POST /api/products. */
export interface ProductCreateBody {
  type: ProductType
  label: string
  defaultPriceCents: number
  packSize: number | null
  defaultOn: boolean
}

/** Body of PUT /api/products/{id}: any subset of these keys. */
export interface ProductUpdateBody {
  label?: string
  defaultPriceCents?: number
  packSize?: number | null
  defaultOn?: boolean
  active?: boolean
}

/** GET /api/connect/status (camelCase, used as received). */
export interface ConnectStatus {
  configured: boolean
  connected: boolean
  chargesEnabled: boolean
  livemode: boolean
}

/** POST /api/connect/onboard: the payment provider's onboarding page. */
export interface OnboardAnswer {
  url: string
}

export type SalesMode = 'shop' | 'free'

/** One section of a delivery: its media ids in gallery order. */
export interface Section {
  id: string
  name: string
  sort_order?: number
  photo_ids: string[]
}

/** GET /api/deliveries/{id}: the delivery with its sections in order. */
export interface DeliveryDetail extends Delivery {
  sections: Section[]
}

/** Body of POST /api/deliveries. */
export interface DeliveryCreateBody {
  sessionId: string
  name: string
  theme: string
  accessMode: string
}

/** Body of PUT /api/deliveries/{id}: any subset of these keys. */
export interface DeliveryPatchBody {
  name?: string
  theme?: string
  accessMode?: string
  isPublished?: boolean
  allowDownloads?: boolean
  salesMode?: SalesMode
  freeDownloadsDefault?: number
}

/** Body of POST /api/sections. */
export interface SectionCreateBody {
  deliveryId: string
  name: string
  sortOrder: number
}

/** One access code of a delivery (its text made by the service: 8 characters, never I, O, 0 or 1). */
export interface AccessCode {
  id: string
  code: string
  label: string | null
  free_downloads: number
  /** Sections the code may see; empty: the whole delivery. */
  section_ids: string[]
}

/** Body of PUT /api/access-codes/{id}; POST adds `deliveryId`. */
export interface AccessCodeBody {
  label: string | null
  freeDownloads: number
  sectionIds: string[]
}

export type ActivityEvent = 'page_view' | 'image_view' | 'download' | 'purchase'

/** One visitor event of a delivery (kept as received). */
export interface ActivityEntry {
  id?: string
  event_type: ActivityEvent | string
  photo_id: string | null
  code_id?: string | null
  created_at?: string
}

/** A catalogue product as set on one delivery. */
export interface DeliveryProduct extends Product {
  enabled: boolean
  price_cents_override: number | null
  effective_price_cents: number
  free_price: boolean
  suggested_price_cents: number | null
  min_price_cents: number | null
}

/** Body of PUT /api/deliveries/{did}/products/{pid}: one setting (freePrice may bring enabled). */
export interface DeliveryProductPatch {
  enabled?: boolean
  priceCentsOverride?: number | null
  suggestedPriceCents?: number | null
  minPriceCents?: number | null
  freePrice?: boolean
}

export type OrderStatus = 'pending' | 'paid' | 'refunded'

/** One order of a delivery, as GET /api/commerce/orders lists it (counts normalised by the store). */
export interface Order {
  id: string
  code: string | null
  email: string | null
  created_at: string
  item_count: number
  status: OrderStatus | string
  amount_cents: number
  currency: string
}

/** One line of an order (as received). */
export interface OrderItem {
  id: string
  product_label: string
  item_type: ProductType | string
  photo_filename: string
  quantity: number
  free_quota_applied: boolean
  free_price: boolean
  line_total_cents: number
}

/** GET /api/commerce/orders/{id}. */
export interface OrderDetail extends Order {
  items: OrderItem[]
}

/** The signed addresses a lookup answers per media id. */
export interface LookupUrls {
  thumbUrl?: string
  previewUrl?: string
  webUrl?: string
}

/** POST /api/photos/lookup with `{ids}`: the account's media among those ids. */
export interface LookupAnswer {
  photos: Photo[]
  urls: Record<string, LookupUrls>
}

/** One share link of an item (GET /api/shares/photo/{id}, POST /api/shares). */
export interface ShareLink {
  id: string
  /** The secret last segment of the public address `{base}/s/{token}`. */
  token: string
  mode: ShareMode
  /** The last moment the link works (ISO 8601); null: never expires. */
  expiresAt: string | null
  expired: boolean
  openCount: number
  lastOpenedAt: string | null
}

export type ShareMode = 'view' | 'download'

/** Body of POST /api/shares. */
export interface ShareCreateBody {
  photoId: string
  mode: ShareMode
  expiresAt: string | null
}

/** One opening of a share link (GET /api/shares/{id}/opens), newest first. */
export interface ShareOpen {
  openedAt: string
  userAgent: string | null
  ip: string | null
}
