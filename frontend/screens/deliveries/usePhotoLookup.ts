// Media of any session of the account by id: their records and thumbnail
// addresses, through one lookup call for every id that needs one. An entry
// is renewed after 10 minutes; an id the service did not return is never
// asked again (until sign-out, which forgets everything of the account).
import { shallowRef } from 'vue'
import { api, seg, type Api } from '../../shell/api'
import type { LookupAnswer, Photo } from '../../shell/records'
import { joinAccount } from '../../shell/account'

export const LOOKUP_TTL_MS = 600_000

export interface LookupEntry {
  photo: Photo
  thumb: string
  /** When the request that brought it was made (ms). */
  at: number
}

export interface LookupDeps {
  api: Api
  now?: () => number
}

const withMediaType = (p: Photo): Photo => ({ ...p, media_type: p.media_type === 'video' ? 'video' : 'photo' })

export function createPhotoLookup(deps: LookupDeps) {
  const now = deps.now ?? (() => Date.now())
  const entries = shallowRef<ReadonlyMap<string, LookupEntry>>(new Map())
  let missing = new Set<string>()
  // Raised at sign-out: answers asked for the previous account are dropped.
  let epoch = 0

  async function ensure(ids: readonly string[]): Promise<void> {
    const asked = now()
    const want: string[] = []
    for (const id of new Set(ids)) {
      if (missing.has(id)) continue
      const e = entries.value.get(id)
      if (!e || asked - e.at > LOOKUP_TTL_MS) want.push(id)
    }
    if (want.length === 0) return
    const mine = epoch
    const res = await deps.api.apiFetch('/api/photos/lookup', { method: 'POST', body: JSON.stringify({ ids: want }) })
    if (!res.ok || mine !== epoch) return
    const answer = (await res.json()) as Partial<LookupAnswer>
    if (mine !== epoch) return
    const photos = Array.isArray(answer?.photos) ? answer.photos : []
    const urls = answer?.urls && typeof answer.urls === 'object' ? answer.urls : {}
    // Merged into the cache as it is now: an answer to an overlapping call keeps its own entries.
    const next = new Map(entries.value)
    const found = new Set<string>()
    for (const p of photos) {
      const id = String(p.id)
      found.add(id)
      const thumb = urls[id]?.thumbUrl
      next.set(id, { photo: withMediaType({ ...p, id }), thumb: typeof thumb === 'string' ? thumb : '', at: asked })
    }
    for (const id of want) if (!found.has(id)) missing.add(id)
    entries.value = next
  }

  const photoOf = (id: string): Photo | null => entries.value.get(id)?.photo ?? null
  const thumbOf = (id: string): string => entries.value.get(id)?.thumb ?? ''

  /** A session's media outside the trash, with the cache filled for them. */
  async function loadSession(sessionId: string): Promise<Photo[]> {
    const res = await deps.api.apiFetch(`/api/photos/session/${seg(sessionId)}`)
    if (!res.ok) throw new Error('Contenu de la séance introuvable')
    const body: unknown = await res.json()
    const records = (Array.isArray(body) ? body : []) as Photo[]
    await ensure(records.map((r) => String(r.id)))
    return records.map((r) => photoOf(String(r.id)) ?? withMediaType(r))
  }

  function reset(): void {
    epoch++
    entries.value = new Map()
    missing = new Set()
  }

  return { entries, ensure, photoOf, thumbOf, loadSession, reset }
}

export type PhotoLookup = ReturnType<typeof createPhotoLookup>
let instance: PhotoLookup | null = null
export const usePhotoLookup = (): PhotoLookup => (instance ??= createPhotoLookup({ api: api() }))

joinAccount({ name: 'photoLookup', reset: { order: 170, store: usePhotoLookup } })
