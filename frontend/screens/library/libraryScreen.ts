// The library screen's texts and decisions, apart from the component so each
// can be read and tested on its own: the two confirmations' messages, the
// status after an emptying, the counts, the no-storage band, the storage
// state of a session, the keys and the clicks on a session card.
import type { LocalState } from '../../shell/records'
import { isTypingTarget } from '../../shell/typing'
import { agreeLabel, countLabel, mediaNoun, type MediaKind } from '../../shell/wording'

/** A piece of a message; the bold ones are the message's emphasis. */
export interface MessagePart {
  text: string
  bold?: boolean
  /** The closing "type the word" sentence, which the confirmation's own field already says. */
  typedHint?: boolean
}

export const plainText = (parts: readonly MessagePart[]): string => parts.map((p) => p.text).join('')

/** Of the trash confirmation, for n requested items of kind k. */
export function trashMessage(n: number, kind: MediaKind): MessagePart[] {
  return [
    { text: `${countLabel(n, kind)} ${n <= 1 ? 'sera' : 'seront'} ${agreeLabel(kind, 'déplacé', n)} vers la ` },
    { text: 'corbeille', bold: true },
    {
      text: ` de cette séance — restaurable${n > 1 ? 's' : ''} pendant 30 jours depuis l'onglet « Corbeille ». ` +
        "Aucun fichier n'est supprimé tant que vous ne videz pas la corbeille.",
    },
  ]
}

export const TYPED_WORD = 'SUPPRIMER'

/** Items whose records are gone while their files stay (an emptying whose file step failed). */
export interface RemainingFiles {
  count: number
  kind: MediaKind
}

/** "{n} photo(s)" in bold, then whose files stay. */
function remainingParts(r: RemainingFiles): MessagePart[] {
  return [{ text: 'Les fichiers de ' }, { text: countLabel(r.count, r.kind), bold: true }]
}

/**
 * Of the empty-trash dialog: c items of kind k in the trash, the session
 * protected or not, and the files an earlier emptying left (none: the
 * message as it always reads).
 */
export function emptyTrashMessage(c: number, kind: MediaKind, protectedSession: boolean, remaining?: RemainingFiles): MessagePart[] {
  const left = remaining && remaining.count > 0 ? remaining : null
  if (!protectedSession && c === 0 && left) {
    return [
      ...remainingParts(left),
      { text: ` ${agreeLabel(left.kind, 'retiré', left.count)} de la corbeille n'ont pas pu être supprimés : ` +
        'ils restent sur votre ordinateur ou dans vos stockages cloud. Réessayez pour les supprimer.' },
      { text: ` Tapez ${TYPED_WORD} pour confirmer.`, typedHint: true },
    ]
  }
  const earlier: MessagePart[] = left
    ? [{ text: ' ' }, ...remainingParts(left), { text: " d'un vidage précédent, restés sur place, seront supprimés d'abord." }]
    : []
  if (protectedSession) {
    return [
      { text: 'Cette séance est ' },
      { text: 'protégée contre la suppression', bold: true },
      { text: ". Désactivez d'abord la protection (icône cadenas) pour pouvoir vider la corbeille." },
    ]
  }
  const what: MessagePart[] = c > 1
    ? [{ text: 'Les ' }, { text: countLabel(c, kind), bold: true }, { text: ` de la corbeille seront ${agreeLabel(kind, 'supprimé', c)}` }]
    : [{ text: 'La ' }, { text: mediaNoun(kind, 1), bold: true }, { text: ' de la corbeille sera supprimée' }]
  return [
    { text: '⚠️ Action définitive. ' },
    ...what,
    { text: ' de votre ordinateur ' },
    { text: 'et de vos stockages cloud', bold: true },
    { text: '. Cette action ne peut pas être annulée.' },
    ...earlier,
    { text: ` Tapez ${TYPED_WORD} pour confirmer.`, typedHint: true },
  ]
}

/** The empty-trash dialog's confirm button: a retry once only files of an emptying are left. */
export const emptyTrashConfirmLabel = (c: number, remaining: number): string =>
  c === 0 && remaining > 0 ? 'Réessayer' : 'Supprimer définitivement'

/** The status bar's line after an emptying: n items removed, of the kind the trash held before. */
export function emptiedStatus(n: number, kind: MediaKind): string {
  return `${countLabel(n, kind)} ${agreeLabel(kind, 'supprimé', n)} définitivement.`
}

const plural = (n: number, noun: string) => `${n} ${noun}${n > 1 ? 's' : ''}`
export const sessionCountLabel = (n: number) => plural(n, 'séance')
export const deliveryCountLabel = (n: number) => plural(n, 'livraison')
export const selectionLabel = (n: number, kind: MediaKind) => `${n} ${agreeLabel(kind, 'sélectionné', n)}`

export const trashBandText = (kinds: string) =>
  `Corbeille — les ${kinds} sont restaurables pendant 30 jours. Aucun fichier n'est supprimé tant que vous ne videz pas la corbeille.`

export const NO_STORAGE_TEXT = "Aucun stockage cloud configuré — vos séances n'existent que sur cet ordinateur. " +
  'Elles ne sont pas accessibles depuis un autre ordinateur et seraient perdues en cas de panne.'

export interface BandFacts {
  desktop: boolean
  sessionsLoaded: boolean
  sessionCount: number
  destinationsLoaded: boolean
  destinationCount: number
}

/**
 * The no-storage band: in the desktop window, once both lists have loaded,
 * with at least one session and no destination. A destination list that has
 * not loaded (or failed) proves nothing, so the band waits for it.
 */
export function showsNoStorageBand(f: BandFacts): boolean {
  return f.desktop && f.sessionsLoaded && f.sessionCount > 0 && f.destinationsLoaded && f.destinationCount === 0
}

export type StorageState = 'local' | 'partial' | 'cloud'

/** The open session's storage state; a missing or unknown `local_state` counts as local. */
export function storageStateOf(localState: LocalState | string | null | undefined): StorageState {
  return localState === 'partial' || localState === 'cloud' ? localState : 'local'
}

export const STORAGE_LABELS: Readonly<Record<StorageState, string>> = Object.freeze({ local: 'Local', partial: 'Partiel', cloud: 'Cloud' })

export interface KeyPress {
  key: string
  metaKey: boolean
  ctrlKey: boolean
  target: EventTarget | null
}

export interface LibraryKeyFacts {
  sessionOpen: boolean
  viewerOpen: boolean
  dialogOpen: boolean
  showTrash: boolean
  selectedCount: number
}

export type LibraryKeyAction = 'trash' | 'open' | 'select-all' | 'clear'

export const isSpace = (key: string) => key === ' ' || key === 'Spacebar'

/** What a key press does on the library screen (the first row that applies), or null. */
export function libraryKeyAction(ev: KeyPress, f: LibraryKeyFacts): LibraryKeyAction | null {
  if (!f.sessionOpen || f.viewerOpen || f.dialogOpen || isTypingTarget(ev.target)) return null
  const selected = f.selectedCount > 0
  if ((ev.key === 'Delete' || ev.key === 'Backspace') && !f.showTrash && selected) return 'trash'
  if (isSpace(ev.key) && selected) return 'open'
  if ((ev.metaKey || ev.ctrlKey) && ev.key.toLowerCase() === 'a') return 'select-all'
  if (ev.key === 'Escape' && selected) return 'clear'
  return null
}

/** A click on a session card opens it with the main button, without Ctrl. */
export const cardClickOpens = (ev: Pick<MouseEvent, 'button' | 'ctrlKey'>) => ev.button === 0 && !ev.ctrlKey

export interface FollowDeps {
  load(id: string): Promise<void>
  loadTrash(id: string): Promise<void>
  reset(): void
  fetchForSession(id: string): Promise<void>
}

/**
 * What selecting a session starts: its live list, then its trash once the
 * live list is in, and meanwhile its deliveries; without a session, the
 * media store's reset. Nothing waits for a former session's loads: the
 * stores keep only the answers of the session asked last.
 */
export async function followSession(id: string | null, d: FollowDeps): Promise<void> {
  if (id === null) return d.reset()
  const lists = d.load(id).then(() => d.loadTrash(id))
  await Promise.all([lists, d.fetchForSession(id)])
}
