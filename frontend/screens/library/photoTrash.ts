// Trashing and restoring items, the trash request a confirmation answers,
// and emptying a session's trash: the records first, then the files on every
// destination and in the library. The ids whose records went while their
// files stay are kept on this computer (`pendingFileDeletions.ts`) and their
// files are deleted first at the next emptying.
import { computed, shallowRef, type Ref } from 'vue'
import { deletionTargets } from '../../cloud/deletionTargets'
import { isMediaId, SESSION_ITEMS_MISSING } from '../../cloud/mediaRecords'
import type { S3Config } from '../../cloud/useDestinations'
import { readError, seg } from '../../shell/api'
import type { Host } from '../../shell/host'
import type { Photo } from '../../shell/records'
import type { PendingFile } from './pendingFileDeletions'
import type { PhotoSelection } from './photoSelection'
import type { PhotosDeps } from './usePhotos'

export const TRASH_FAILED = (n: number) => `${n} élément(s) n’ont pas pu être mis à la corbeille`
export const RESTORE_FAILED = (n: number) => `${n} élément(s) n’ont pas pu être restaurés`
export const EMPTY_TRASH_FAILED = 'Vidage de la corbeille impossible'
export const FILES_NOT_DELETED = 'Éléments retirés, mais certains fichiers cloud n’ont pas pu être supprimés : '

const errText = (e: unknown): string => (e instanceof Error ? e.message : typeof e === 'string' ? e : String(e))

export interface PhotoTrashDeps extends Pick<PhotosDeps, 'api' | 'cacheDir' | 'fetchSessions' | 'destinations' | 'pendingDeletions'> {
  host: Pick<Host, 'isDesktop' | 'invoke'>
  /** The sign-in the work is for. */
  token: () => string | null
  /** Raised by the store's reset. */
  epoch: () => number
  displayList: Readonly<Ref<Photo[]>>
  readList(sessionId: string, trashed: boolean): Promise<Photo[]>
  applyTrash(sessionId: string, list: Photo[], token: string | null, at: number): Promise<void>
  loadTrash(sessionId: string): Promise<void>
  reload(): Promise<void>
}

export function createPhotoTrash(d: PhotoTrashDeps, view: PhotoSelection) {
  const isDesktop = d.host.isDesktop
  const trashRequest = shallowRef<string[] | null>(null)

  async function setTrashed(ids: readonly string[], value: boolean): Promise<void> {
    if (ids.length === 0) return
    const answers = await Promise.allSettled(
      ids.map((id) => d.api.apiFetch(`/api/photos/${seg(id)}`, { method: 'PUT', body: JSON.stringify({ isTrashed: value }) })),
    )
    const unsent = answers.find((a): a is PromiseRejectedResult => a.status === 'rejected')
    if (unsent) throw new Error(errText(unsent.reason))
    const failed = answers.filter((a) => a.status === 'fulfilled' && !a.value.ok).length
    await d.reload()
    await d.fetchSessions()
    view.clearSelection()
    // In the loupe the loupe item is also the selection: the item that took
    // the trashed one's place is selected, so culling goes on from the keys.
    if (view.viewMode.value === 'loupe') {
      const list = d.displayList.value
      const next = list.find((p) => p.id === view.loupeId.value) ?? list[0]
      if (next) view.setLoupe(next.id)
    }
    if (failed > 0) throw new Error(value ? TRASH_FAILED(failed) : RESTORE_FAILED(failed))
  }

  const trashPhotos = (ids: readonly string[]) => setTrashed(ids, true)
  const restorePhotos = (ids: readonly string[]) => setTrashed(ids, false)

  function requestTrash(ids: readonly string[]): void {
    if (ids.length > 0) trashRequest.value = [...ids]
  }

  async function confirmTrash(): Promise<void> {
    const ids = trashRequest.value
    trashRequest.value = null
    if (ids) await trashPhotos(ids)
  }

  const cancelTrash = () => void (trashRequest.value = null)

  // The account's items whose records are gone while their files stay;
  // read again after every change of the list.
  const pendingChanged = shallowRef(0)
  const pendingFiles = computed<PendingFile[]>(() => {
    void pendingChanged.value
    return isDesktop ? d.pendingDeletions.list(d.destinations.accountPrefix()) : []
  })
  const pendingWrite = (change: () => void) => {
    change()
    pendingChanged.value++
  }

  async function deleteFiles(uuids: string[], files: { s3Configs: S3Config[]; accountPrefix: string; destDir: string }): Promise<string | null> {
    try {
      await d.host.invoke('delete_image_files', { uuids, destDir: files.destDir, s3Configs: files.s3Configs, accountPrefix: files.accountPrefix })
      pendingWrite(() => d.pendingDeletions.remove(files.accountPrefix, uuids))
      return null
    } catch (e) {
      // Some destination may no longer answer: what is shown of each is checked again.
      void d.destinations.testAll().catch((x) => console.error('testAll error:', x))
      return FILES_NOT_DELETED + errText(e)
    }
  }

  /**
   * Records first, then files. The files of an earlier emptying that could
   * not all go are deleted first; while they cannot, nothing more is
   * removed. Answers the number of items whose records and files are now
   * all gone.
   */
  async function emptyTrash(sessionId: string): Promise<number> {
    const token = d.token()
    const at = d.epoch()
    // A trash that cannot be read is not an empty one: nothing is removed
    // and the trash shown stays as it is.
    const list = await d.readList(sessionId, true).catch(() => {
      throw new Error(SESSION_ITEMS_MISSING)
    })
    await d.applyTrash(sessionId, list, token, at)
    const fetched = list.map((p) => p.id)
    if (fetched.length === 0 && pendingFiles.value.length === 0) return 0
    // Everything the file step needs is proven before a record goes, so the
    // records never go while the cloud copies would be left behind.
    let files: { s3Configs: S3Config[]; accountPrefix: string; destDir: string } | null = null
    let finished = 0
    if (isDesktop) {
      const targets = await deletionTargets(d.destinations)
      files = { ...targets, destDir: await d.cacheDir() }
      const earlier = d.pendingDeletions.list(files.accountPrefix).map((f) => f.id)
      if (earlier.length > 0) {
        const failed = await deleteFiles(earlier, files)
        if (failed !== null) throw new Error(failed)
        finished = earlier.length
      }
    }
    if (fetched.length === 0) {
      view.clearSelection()
      return finished
    }
    const res = await d.api.apiFetch(`/api/photos/session/${seg(sessionId)}/trash`, { method: 'DELETE' })
    if (!res.ok) throw new Error(await readError(res, EMPTY_TRASH_FAILED))
    const body = (await res.json().catch(() => null)) as { ids?: unknown } | null
    // Only what the service says it removed: an item restored in between keeps its files.
    const answered = Array.isArray(body?.ids) ? new Set(body.ids.map(String)) : null
    const removed = answered ? fetched.filter((id) => answered.has(id)) : fetched
    let kept: string | null = null
    const uuids = removed.filter(isMediaId)
    if (files && uuids.length > 0) {
      const account = files.accountPrefix
      const gone = list.filter((p) => uuids.includes(p.id)).map((p) => ({ id: p.id, media_type: p.media_type }))
      pendingWrite(() => d.pendingDeletions.add(account, gone))
      kept = await deleteFiles(uuids, files)
    }
    await d.loadTrash(sessionId)
    await d.fetchSessions()
    view.clearSelection()
    if (kept !== null) throw new Error(kept)
    return finished + removed.length
  }

  return { trashRequest, pendingFiles, trashPhotos, restorePhotos, requestTrash, confirmTrash, cancelTrash, emptyTrash }
}
