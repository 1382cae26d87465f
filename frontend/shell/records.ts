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
  width: number
  height: number
  file_size_bytes: number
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

/** One delivery of the account, as GET /api/deliveries lists it. */
export interface Delivery {
  id: string
  name: string
  slug: string | null
  session_id: string | null
  session_name: string | null
  is_published: boolean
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
