import { describe, expect, test, vi } from 'vitest'
import { deferred } from '../../cloud/testApi'
import type { MediaKind } from '../../shell/wording'
import {
  cardClickOpens, deliveryCountLabel, emptiedStatus, emptyTrashConfirmLabel, emptyTrashMessage, followSession, libraryKeyAction, plainText, selectionLabel,
  sessionCountLabel, showsNoStorageBand, storageStateOf, trashMessage, type LibraryKeyFacts,
} from './libraryScreen'

const bold = (parts: { text: string; bold?: boolean }[]) => parts.filter((p) => p.bold).map((p) => p.text)

describe('messages', () => {
  test.each<[number, MediaKind, string]>([
    [1, 'photo', '1 photo sera déplacée vers la corbeille de cette séance — restaurable pendant 30 jours depuis l\'onglet « Corbeille ». ' +
      "Aucun fichier n'est supprimé tant que vous ne videz pas la corbeille."],
    [3, 'mixed', '3 éléments seront déplacés vers la corbeille de cette séance — restaurables pendant 30 jours depuis l\'onglet « Corbeille ». ' +
      "Aucun fichier n'est supprimé tant que vous ne videz pas la corbeille."],
    [2, 'video', '2 vidéos seront déplacées vers la corbeille de cette séance — restaurables pendant 30 jours depuis l\'onglet « Corbeille ». ' +
      "Aucun fichier n'est supprimé tant que vous ne videz pas la corbeille."],
  ])('trash confirmation for %i of kind %s', (n, kind, text) => {
    const parts = trashMessage(n, kind)
    expect(plainText(parts)).toBe(text)
    expect(bold(parts)).toEqual(['corbeille'])
  })

  test.each<[string, number, MediaKind, boolean, string, string[]]>([
    ['three photos', 3, 'photo', false, '⚠️ Action définitive. Les 3 photos de la corbeille seront supprimées de votre ordinateur et de vos ' +
      'stockages cloud. Cette action ne peut pas être annulée. Tapez SUPPRIMER pour confirmer.', ['3 photos', 'et de vos stockages cloud']],
    ['one video', 1, 'video', false, '⚠️ Action définitive. La vidéo de la corbeille sera supprimée de votre ordinateur et de vos stockages ' +
      'cloud. Cette action ne peut pas être annulée. Tapez SUPPRIMER pour confirmer.', ['vidéo', 'et de vos stockages cloud']],
    ['photos and videos', 4, 'mixed', false, '⚠️ Action définitive. Les 4 éléments de la corbeille seront supprimés de votre ordinateur et de ' +
      'vos stockages cloud. Cette action ne peut pas être annulée. Tapez SUPPRIMER pour confirmer.', ['4 éléments', 'et de vos stockages cloud']],
    ['a protected session', 3, 'photo', true, "Cette séance est protégée contre la suppression. Désactivez d'abord la protection (icône " +
      'cadenas) pour pouvoir vider la corbeille.', ['protégée contre la suppression']],
  ])('empty-trash dialog: %s', (_what, c, kind, guarded, text, strong) => {
    const parts = emptyTrashMessage(c, kind, guarded)
    expect(plainText(parts)).toBe(text)
    expect(bold(parts)).toEqual(strong)
  })

  // Files an earlier emptying could not delete: the dialog says what remains
  // and its button retries, never a plain "Supprimer définitivement" over an
  // empty trash.
  test.each<[string, number, { count: number; kind: MediaKind }, string, string[], string]>([
    ['only files left, two photos', 0, { count: 2, kind: 'photo' }, "Les fichiers de 2 photos retirées de la corbeille n'ont pas pu être " +
      'supprimés : ils restent sur votre ordinateur ou dans vos stockages cloud. Réessayez pour les supprimer. Tapez SUPPRIMER pour confirmer.',
    ['2 photos'], 'Réessayer'],
    ['only files left, a photo and a video', 0, { count: 2, kind: 'mixed' }, "Les fichiers de 2 éléments retirés de la corbeille n'ont pas " +
      'pu être supprimés : ils restent sur votre ordinateur ou dans vos stockages cloud. Réessayez pour les supprimer. Tapez SUPPRIMER pour confirmer.',
    ['2 éléments'], 'Réessayer'],
    ['a trash and files left', 1, { count: 1, kind: 'video' }, '⚠️ Action définitive. La photo de la corbeille sera supprimée de votre ' +
      "ordinateur et de vos stockages cloud. Cette action ne peut pas être annulée. Les fichiers de 1 vidéo d'un vidage précédent, restés " +
      "sur place, seront supprimés d'abord. Tapez SUPPRIMER pour confirmer.", ['photo', 'et de vos stockages cloud', '1 vidéo'], 'Supprimer définitivement'],
    ['nothing left', 2, { count: 0, kind: 'photo' }, '⚠️ Action définitive. Les 2 photos de la corbeille seront supprimées de votre ' +
      'ordinateur et de vos stockages cloud. Cette action ne peut pas être annulée. Tapez SUPPRIMER pour confirmer.',
    ['2 photos', 'et de vos stockages cloud'], 'Supprimer définitivement'],
  ])('empty-trash dialog, %s', (_what, c, remaining, text, strong, label) => {
    const parts = emptyTrashMessage(c, 'photo', false, remaining)
    expect(plainText(parts)).toBe(text)
    expect(bold(parts)).toEqual(strong)
    expect(emptyTrashConfirmLabel(c, remaining.count)).toBe(label)
  })

  test('the closing sentence the typed field repeats is marked, and only there', () => {
    const parts = emptyTrashMessage(2, 'photo', false)
    expect(parts.filter((p) => p.typedHint).map((p) => p.text)).toEqual([' Tapez SUPPRIMER pour confirmer.'])
    expect(emptyTrashMessage(2, 'photo', true).some((p) => p.typedHint)).toBe(false)
  })

  test.each<[number, MediaKind, string]>([
    [12, 'photo', '12 photos supprimées définitivement.'],
    [1, 'video', '1 vidéo supprimée définitivement.'],
    [5, 'mixed', '5 éléments supprimés définitivement.'],
    [0, 'photo', '0 photo supprimée définitivement.'],
  ])('status after emptying %i of kind %s', (n, kind, text) => {
    expect(emptiedStatus(n, kind)).toBe(text)
  })
})

describe('counts', () => {
  test.each([[0, '0 séance', '0 livraison'], [1, '1 séance', '1 livraison'], [2, '2 séances', '2 livraisons']])('%i', (n, s, d) => {
    expect(sessionCountLabel(n)).toBe(s)
    expect(deliveryCountLabel(n)).toBe(d)
  })

  test.each<[number, MediaKind, string]>([[3, 'photo', '3 sélectionnées'], [1, 'photo', '1 sélectionnée'], [4, 'mixed', '4 sélectionnés'],
    [1, 'video', '1 sélectionnée']])('selection of %i %s', (n, kind, text) => expect(selectionLabel(n, kind)).toBe(text))

  test.each([['local', 'local'], ['partial', 'partial'], ['cloud', 'cloud'], [null, 'local'], [undefined, 'local'], ['odd', 'local']])(
    'storage state of %s', (given, want) => expect(storageStateOf(given as string | null)).toBe(want))
})

describe('no-storage band', () => {
  const shown = { desktop: true, sessionsLoaded: true, sessionCount: 2, destinationsLoaded: true, destinationCount: 0 }
  test.each([
    ['desktop, both lists loaded, sessions, no destination', {}, true],
    ['in a plain browser', { desktop: false }, false],
    ['before the session list has loaded', { sessionsLoaded: false }, false],
    ['an account without sessions', { sessionCount: 0 }, false],
    ['before the destination list has loaded (or when it failed)', { destinationsLoaded: false }, false],
    ['with a destination', { destinationCount: 1 }, false],
  ])('%s', (_what, change, want) => {
    expect(showsNoStorageBand({ ...shown, ...change })).toBe(want)
  })
})

describe('library keys', () => {
  const open: LibraryKeyFacts = { sessionOpen: true, viewerOpen: false, dialogOpen: false, showTrash: false, selectedCount: 2 }
  const input = Object.assign(document.createElement('input'), { type: 'text' })
  const range = Object.assign(document.createElement('input'), { type: 'range' })
  const area = document.createElement('textarea')
  const editable = document.createElement('div')
  editable.contentEditable = 'true'
  document.body.append(editable)
  const button = document.createElement('button')
  const press = (key: string, mods: { ctrlKey?: boolean; metaKey?: boolean } = {}, target: EventTarget | null = button) =>
    ({ key, ctrlKey: false, metaKey: false, ...mods, target })

  test.each([
    ['Delete with a selection', press('Delete'), {}, 'trash'],
    ['Backspace with a selection', press('Backspace'), {}, 'trash'],
    ['Delete with nothing selected', press('Delete'), { selectedCount: 0 }, null],
    ['Delete while the trash is shown', press('Delete'), { showTrash: true }, null],
    ['Space with a selection', press(' '), {}, 'open'],
    ['Space with nothing selected', press(' '), { selectedCount: 0 }, null],
    ['Ctrl+A', press('a', { ctrlKey: true }), { selectedCount: 0 }, 'select-all'],
    ['Cmd+Shift+A', press('A', { metaKey: true }), {}, 'select-all'],
    ['Ctrl+A in the trash', press('a', { ctrlKey: true }), { showTrash: true }, 'select-all'],
    ['A alone', press('a'), {}, null],
    ['Escape with a selection', press('Escape'), {}, 'clear'],
    ['Escape with nothing selected', press('Escape'), { selectedCount: 0 }, null],
    ['without an open session', press('Delete'), { sessionOpen: false }, null],
    ['while the viewer is open', press('Delete'), { viewerOpen: true }, null],
    ['Space while the viewer is open', press(' '), { viewerOpen: true }, null],
    ['while a dialog is open: Space on its button', press(' '), { dialogOpen: true }, null],
    ['while a dialog is open: Delete', press('Delete'), { dialogOpen: true }, null],
    ['while a dialog is open: Ctrl+A', press('a', { ctrlKey: true }), { dialogOpen: true }, null],
    ['typed in a text input', press('Backspace', {}, input), {}, null],
    ['Ctrl+A in a text area', press('a', { ctrlKey: true }, area), {}, null],
    ['typed in editable content', press(' ', {}, editable), {}, null],
    ['Space on the density slider', press(' ', {}, range), {}, 'open'],
  ])('%s', (_what, ev, change, want) => {
    expect(libraryKeyAction(ev, { ...open, ...change })).toBe(want)
  })
})

describe('session cards', () => {
  test.each([
    ['main button', { button: 0, ctrlKey: false }, true],
    ['main button with Ctrl', { button: 0, ctrlKey: true }, false],
    ['middle button', { button: 1, ctrlKey: false }, false],
    ['right button', { button: 2, ctrlKey: false }, false],
  ])('a click with the %s', (_what, ev, opens) => expect(cardClickOpens(ev)).toBe(opens))
})

describe('following the selected session', () => {
  function deps() {
    const log: string[] = []
    const live = deferred()
    const trash = deferred()
    const deliveries = deferred()
    const d = {
      load: vi.fn(async (id: string) => void (log.push(`load ${id}`), await live.promise)),
      loadTrash: vi.fn(async (id: string) => void (log.push(`trash ${id}`), await trash.promise)),
      reset: vi.fn(() => void log.push('reset')),
      fetchForSession: vi.fn(async (id: string) => void (log.push(`deliveries ${id}`), await deliveries.promise)),
    }
    return { d, log, live, trash, deliveries }
  }
  const settle = () => new Promise((r) => setTimeout(r, 0))

  test('the live list and the deliveries at once; the trash only once the live list is in', async () => {
    const { d, log, live, trash, deliveries } = deps()
    const done = followSession('s1', d)
    await settle()
    expect(log).toEqual(['load s1', 'deliveries s1'])
    deliveries.resolve({ status: 200 })
    await settle()
    expect(log).toEqual(['load s1', 'deliveries s1'])
    live.resolve({ status: 200 })
    await settle()
    expect(log).toEqual(['load s1', 'deliveries s1', 'trash s1'])
    trash.resolve({ status: 200 })
    await done
    expect(d.reset).not.toHaveBeenCalled()
  })

  test('a second session does not wait for the first one', async () => {
    const { d, log } = deps()
    void followSession('s1', d)
    void followSession('s2', d)
    await settle()
    expect(log).toEqual(['load s1', 'deliveries s1', 'load s2', 'deliveries s2'])
  })

  test('without a session: the reset alone', async () => {
    const { d, log } = deps()
    await followSession(null, d)
    expect(log).toEqual(['reset'])
  })
})
