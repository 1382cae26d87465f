import { mount } from '@vue/test-utils'
import { describe, expect, test } from 'vitest'
import { useVideoJobs } from '../../media/useVideoJobs'
import { normalizePhoto } from './usePhotos'
import PhotoCell from './PhotoCell.vue'

const item = (extra: Record<string, unknown> = {}) =>
  normalizePhoto({ id: '0a1b2c3d-0000-4000-8000-00000000000a', session_id: 's1', original_filename: 'IMG_1.HEIC', format: 'heic', ...extra })

function cell(props: Record<string, unknown> = {}) {
  return mount(PhotoCell, {
    props: { photo: item(), src: 'vantel2-file://localhost/lib/a/thumb.jpg', fallback: 'https://s/a/thumb',
      backup: 'synced', cached: true, trashMode: false, ...props },
  })
}

describe('PhotoCell', () => {
  test('a local thumbnail that cannot be shown falls back to the signed one; a second failure keeps the format', async () => {
    const w = cell()
    const img = () => w.get('[data-test="cell-img"]')
    expect(w.get('[data-test="cell-format"]').text()).toBe('HEIC')
    await img().trigger('error')
    expect(img().attributes('src')).toBe('https://s/a/thumb')
    await img().trigger('error')
    expect(img().attributes('src')).toBe('https://s/a/thumb')
    expect(w.find('[data-test="cell-format"]').exists()).toBe(true)
    await w.setProps({ src: 'vantel2-file://localhost/lib/a/thumb.jpg?v=1' })
    expect(img().attributes('src')).toBe('vantel2-file://localhost/lib/a/thumb.jpg?v=1')
    await img().trigger('load')
    expect(w.find('[data-test="cell-format"]').exists()).toBe(false)
    expect(img().classes()).toContain('loaded')
  })

  test('no fallback, or the same address: the placeholder stays; without an address no image at all', async () => {
    const same = cell({ fallback: 'vantel2-file://localhost/lib/a/thumb.jpg' })
    await same.get('[data-test="cell-img"]').trigger('error')
    expect(same.get('[data-test="cell-img"]').attributes('src')).toBe('vantel2-file://localhost/lib/a/thumb.jpg')
    const none = cell({ src: '', fallback: '' })
    expect(none.find('[data-test="cell-img"]').exists()).toBe(false)
    expect(none.get('[data-test="cell-format"]').text()).toBe('HEIC')
  })

  test('clicks select and open; the action button trashes or restores without reaching the cell', async () => {
    const w = cell()
    await w.trigger('click', { shiftKey: true })
    await w.trigger('dblclick')
    expect((w.emitted('select')![0][0] as MouseEvent).shiftKey).toBe(true)
    expect(w.emitted('open')).toHaveLength(1)
    expect(w.find('[data-test="cell-action"]').exists()).toBe(false)
    await w.trigger('mouseenter')
    const action = w.get('[data-test="cell-action"]')
    expect(action.attributes('title')).toBe('Mettre à la corbeille')
    await action.trigger('click')
    await action.trigger('dblclick')
    expect(w.emitted('trash')).toHaveLength(1)
    expect(w.emitted('select')).toHaveLength(1)
    expect(w.emitted('open')).toHaveLength(1)
    await w.setProps({ trashMode: true })
    expect(w.get('[data-test="cell-action"]').attributes('title')).toBe('Restaurer')
    await w.get('[data-test="cell-action"]').trigger('click')
    expect(w.emitted('restore')).toHaveLength(1)
  })

  test.each([
    ['synced', 'Sauvegardée dans le cloud'],
    ['pending', 'Sauvegarde en cours…'],
    ['unsaved', 'Pas encore sauvegardée'],
  ])('the %s mark', (state, tip) => {
    const w = cell({ backup: state })
    expect(w.get('[data-test="backup-dot"]').attributes('title')).toBe(tip)
    expect(w.get('[data-test="local-mark"]').attributes('title')).toBe('Disponible en local')
  })

  test('no backup state: no mark; a video shows its length, and a failed job its text without a bar', async () => {
    const w = cell({ backup: null, cached: false })
    expect(w.find('[data-test="backup-dot"]').exists()).toBe(false)
    expect(w.find('[data-test="local-mark"]').exists()).toBe(false)
    const id = '0a1b2c3d-0000-4000-8000-0000000000ff'
    useVideoJobs().failures.value = new Map([[id, 'Encodage impossible : x']])
    const v = cell({ photo: item({ id, media_type: 'video', format: 'mov', duration_ms: 83_000 }) })
    expect(v.get('[data-test="cell-duration"]').text()).toBe('1:23')
    const job = v.get('[data-test="cell-job"]')
    expect(job.text()).toBe('Échec — voir l’inspecteur')
    expect(job.classes()).toContain('failed')
    expect(job.find('.bar').exists()).toBe(false)
    useVideoJobs().reset()
  })
})
