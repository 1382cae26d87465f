// The photo picker's state for one opening: the shown session, the records
// and thumbnail addresses of the sessions shown so far, and the photos
// chosen, in the order of choosing (across sessions).
import { shallowRef } from 'vue'
import { seg, type Api } from '../../shell/api'
import type { Photo, PhotoRef } from '../../shell/records'
import { fetchSessionItems } from '../../cloud/mediaRecords'

export type PickerPhoto = Pick<Photo, 'id' | 'session_id' | 'format'>

export function createPickerState(client: Api) {
  const shown = shallowRef<string | null>(null)
  const records = shallowRef<Readonly<Record<string, PickerPhoto[]>>>({})
  const thumbs = shallowRef<Readonly<Record<string, string>>>({})
  const loading = shallowRef<ReadonlySet<string>>(new Set())
  const chosen = shallowRef<PhotoRef[]>([])
  let closed = false

  const setLoading = (id: string, on: boolean) => {
    const next = new Set(loading.value)
    if (on) next.add(id)
    else next.delete(id)
    loading.value = next
  }

  async function loadRecords(sessionId: string): Promise<void> {
    const rows = await fetchSessionItems(client, sessionId)
    if (closed) return
    records.value = {
      ...records.value,
      [sessionId]: rows.map((r) => ({ id: String(r.id), session_id: String(r.session_id ?? sessionId), format: String(r.format ?? '') })),
    }
  }

  async function loadThumbs(sessionId: string): Promise<void> {
    const res = await client.apiFetch(`/api/photos/session/${seg(sessionId)}/urls`)
    if (closed || !res.ok) return
    const body = (await res.json()) as { urls?: Record<string, { thumbUrl?: unknown }> }
    if (closed) return
    const next = { ...thumbs.value }
    for (const [id, u] of Object.entries(body?.urls && typeof body.urls === 'object' ? body.urls : {})) {
      if (typeof u?.thumbUrl === 'string' && u.thumbUrl !== '') next[id] = u.thumbUrl
    }
    thumbs.value = next
  }

  /** Shows a session; its records and thumbnails are fetched once per opening (again after a refusal). */
  async function show(sessionId: string): Promise<void> {
    shown.value = sessionId
    if (Object.hasOwn(records.value, sessionId) || loading.value.has(sessionId)) return
    setLoading(sessionId, true)
    const log = (e: unknown) => {
      if (!closed) console.error('SitePhotoPicker load error:', e)
    }
    await Promise.all([loadRecords(sessionId).catch(log), loadThumbs(sessionId).catch(log)])
    if (!closed) setLoading(sessionId, false)
  }

  /** Chooses or un-chooses a photo (several allowed); answers the reference. */
  function toggle(p: PickerPhoto): PhotoRef {
    const ref = { photoId: p.id, sessionId: p.session_id }
    chosen.value = chosen.value.some((r) => r.photoId === p.id)
      ? chosen.value.filter((r) => r.photoId !== p.id)
      : [...chosen.value, ref]
    return ref
  }

  const isChosen = (id: string) => chosen.value.some((r) => r.photoId === id)

  /** The opening is over: answers still on the way change nothing. */
  function close(): void {
    closed = true
  }

  return { shown, records, thumbs, loading, chosen, show, toggle, isChosen, close }
}

export type PickerState = ReturnType<typeof createPickerState>
