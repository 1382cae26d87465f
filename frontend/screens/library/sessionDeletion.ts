// Deleting a session everywhere: its media files first (every destination,
// then the local folders), its record last, so a failed file deletion always
// leaves the session in place. Each step that fails stops the sequence with
// the text the confirmation shows.
import { deletionTargets, type DeletionTargets } from '../../cloud/deletionTargets'
import { fetchSessionItems, fetchSessionTrash } from '../../cloud/mediaRecords'
import { useBackups } from '../../cloud/useBackups'
import { useDestinations } from '../../cloud/useDestinations'
import { api, type Api } from '../../shell/api'
import { host, type Host } from '../../shell/host'
import type { Session } from '../../shell/records'
import { failureText } from '../../shell/saving'
import { normaliseSession, useSessions } from '../../shell/useSessions'
import { useStorage } from '../../shell/useStorage'

export const CONTENT_MISSING = 'Contenu de la séance introuvable — rien n’a été supprimé.'
export const NOW_PROTECTED = 'Cette séance est protégée contre la suppression — rien n’a été supprimé.'
export const HAS_FILES_IN_BROWSER =
  'Cette séance contient des fichiers : supprimez-la depuis l’application de bureau, qui les efface aussi de l’ordinateur et du cloud.'
export const INTERRUPTED = 'Suppression interrompue, la séance est conservée : '

export interface SessionDeletionDeps {
  api: Api
  host: Host
  libraryRoot(): Promise<string>
  targets(): Promise<DeletionTargets>
  removeSession(id: string): Promise<void>
  /**
   * The file deletion failed: objects of these items may be gone from some
   * destinations. They are shown as not backed up until an analysis, begun
   * now, says what each destination still holds.
   */
  filesInDoubt(uuids: string[]): void
}

/** What the deletion warning counts: the session's items and their size, its trash included. */
export interface SessionContents {
  total: number
  videos: number
  bytes: number
}

export function createSessionDeletion(deps: SessionDeletionDeps) {
  // The menu's snapshot may be old: the session may have been protected
  // since (on another device). The service refuses the DELETE of a protected
  // session, but only after the files would be gone, so the current record
  // is read first. Any failure to read (refused, network, not JSON) deletes
  // nothing.
  async function currentRecord(id: string): Promise<Session> {
    const res = await deps.api.apiFetch('/api/sessions')
    if (!res.ok) throw new Error(CONTENT_MISSING)
    const body: unknown = await res.json()
    const rows = Array.isArray(body) ? body : (body as { sessions?: unknown } | null)?.sessions
    const raw = Array.isArray(rows) ? rows.find((r) => r && String((r as { id?: unknown }).id) === id) : undefined
    if (!raw) throw new Error(CONTENT_MISSING)
    return normaliseSession(raw as Record<string, unknown>)
  }

  async function mediaIds(id: string): Promise<string[]> {
    const live = await fetchSessionItems(deps.api, id)
    const trashed = await fetchSessionTrash(deps.api, id)
    return [...live, ...trashed].map((r) => String(r.id))
  }

  async function deleteFiles(uuids: string[]): Promise<void> {
    let args: Record<string, unknown>
    try {
      const destDir = await deps.libraryRoot()
      const { s3Configs, accountPrefix } = await deps.targets()
      args = { uuids, destDir, s3Configs, accountPrefix }
    } catch (e) {
      throw new Error(INTERRUPTED + failureText(e, 'Erreur'))
    }
    try {
      await deps.host.invoke('delete_image_files', args)
    } catch (e) {
      // Whatever the command says, part of the objects may be gone.
      deps.filesInDoubt(uuids)
      throw new Error(INTERRUPTED + failureText(e, 'Erreur'))
    }
  }

  /**
   * The counts of the warning: the session record's (its live items) and
   * its trash, read afresh; fails as the deletion would.
   */
  async function contents(session: Pick<Session, 'id' | 'photo_count' | 'video_count' | 'total_size_bytes'>): Promise<SessionContents> {
    const trashed = await fetchSessionTrash(deps.api, session.id)
    const size = (v: unknown) => {
      const n = Number(v)
      return Number.isFinite(n) && n > 0 ? n : 0
    }
    return {
      total: (Number(session.photo_count) || 0) + trashed.length,
      videos: (Number(session.video_count) || 0) + trashed.filter((r) => r.media_type === 'video').length,
      bytes: (Number(session.total_size_bytes) || 0) + trashed.reduce((sum, r) => sum + size(r.file_size_bytes), 0),
    }
  }

  /** Runs the whole sequence; fails with the text to show. */
  async function deleteSession(sessionId: string): Promise<void> {
    let current: Session
    let uuids: string[]
    try {
      current = await currentRecord(sessionId)
      uuids = await mediaIds(sessionId)
    } catch {
      throw new Error(CONTENT_MISSING)
    }
    if (current.delete_protected) throw new Error(NOW_PROTECTED)
    if (uuids.length > 0) {
      if (!deps.host.isDesktop) throw new Error(HAS_FILES_IN_BROWSER)
      await deleteFiles(uuids)
    }
    await deps.removeSession(sessionId)
  }

  return { deleteSession, contents }
}

export type SessionDeletion = ReturnType<typeof createSessionDeletion>
let instance: SessionDeletion | null = null
export const useSessionDeletion = (): SessionDeletion =>
  (instance ??= createSessionDeletion({
    api: api(),
    host: host(),
    libraryRoot: () => useStorage().cacheDir(),
    targets: () => deletionTargets(useDestinations()),
    removeSession: (id) => useSessions().removeSession(id),
    filesInDoubt: (uuids) => {
      useDestinations().doubtItems(uuids)
      useBackups().freshAnalysis().catch((e) => console.error('freshAnalysis error:', e))
    },
  }))
