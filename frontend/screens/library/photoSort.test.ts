import { describe, expect, test } from 'vitest'
import { PHOTO_SORT_LABELS, sortPhotos } from './photoSort'
import { photo, ids } from './photosTestStore'

describe('sortPhotos', () => {
  const list = [
    photo('1', { original_filename: 'IMG_10.jpg', date_taken: '2025:06:14 12:00:00', file_size_bytes: 300 }),
    photo('2', { original_filename: 'Été.jpg', date_taken: null, file_size_bytes: 100 }),
    photo('3', { original_filename: 'IMG_2.jpg', date_taken: '2025:06:14 09:30:00', file_size_bytes: null }),
    photo('4', { original_filename: 'ete.jpg', date_taken: '2025:06:14 18:45:10', file_size_bytes: 200 }),
    photo('5', { original_filename: 'IMG_1.jpg', file_size_bytes: 100 }),
  ]
  test.each([
    ['import', ['1', '2', '3', '4', '5']],
    ['capture-asc', ['3', '1', '4', '2', '5']],
    ['capture-desc', ['4', '1', '3', '2', '5']],
    ['name-asc', ['2', '4', '5', '3', '1']],
    ['name-desc', ['1', '3', '5', '2', '4']],
    ['size-desc', ['1', '4', '2', '5', '3']],
    ['size-asc', ['2', '5', '4', '1', '3']],
  ])('%s', (key, want) => {
    expect(ids(sortPhotos(list, key))).toEqual(want)
  })

  test('name sorts of lists with other names, a subset and names comparing equal keep the collation order', () => {
    expect(ids(sortPhotos(list, 'name-asc'))).toEqual(['2', '4', '5', '3', '1'])
    const other = [photo('6', { original_filename: 'IMG_3.jpg' }), ...list, photo('7', { original_filename: 'img_2.JPG' })]
    expect(ids(sortPhotos(other, 'name-asc'))).toEqual(['2', '4', '5', '3', '7', '6', '1'])
    expect(ids(sortPhotos(other, 'name-desc'))).toEqual(['1', '6', '3', '7', '5', '2', '4'])
    expect(ids(sortPhotos([list[4], list[0], list[3]], 'name-asc'))).toEqual(['4', '5', '1'])
    expect(ids(sortPhotos([photo('8', { original_filename: 'A.jpg' }), list[0]], 'name-desc'))).toEqual(['1', '8'])
  })

  test('the seven keys in menu order; the list given is never changed', () => {
    expect(Object.keys(PHOTO_SORT_LABELS)).toEqual(['import', 'capture-asc', 'capture-desc', 'name-asc', 'name-desc', 'size-desc', 'size-asc'])
    const copy = [...list]
    sortPhotos(list, 'name-asc')
    expect(list).toEqual(copy)
  })
})
