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

/** Body of POST /api/sessions (camelCase, as every request body). */
export interface SessionCreateBody {
  name: string
  type?: string
  shootDate?: string | null
  location?: string | null
  clientId?: string | null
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
  created_at: string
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
