// The inspector's and the share dialog's rules as tables: camera values,
// backup texts, the files probed, the move wording, the visitor summary and
// the expiry dates in two time zones.
import { afterEach, describe, expect, test } from 'vitest'
import type { Photo } from '../../shell/records'
import { backupHead, cameraValues, dateAndTime, moveLead, presencePaths, presenceText, totalSize, worstBackup } from './inspectorValues'
import { daysFromToday, expiryInstant, expiryText, openCountText, shareAddress, visitorSummary } from './shareLinks'

const ID = '0a1b2c3d-0000-4000-8000-000000000001'
const photo = (extra: Partial<Photo> = {}): Photo => ({
  id: ID, session_id: 's1', original_filename: 'IMG_1.JPG', title: null, format: 'jpg', version: 1, width: null, height: null,
  file_size_bytes: null, media_type: 'photo', duration_ms: null, video_renditions: null, date_taken: null, camera_make: null,
  camera_model: null, lens_model: null, shutter_speed: null, aperture: null, iso: null, focal_length: null, gps_lat: null,
  gps_lon: null, is_trashed: false, ...extra,
})

describe('camera panel values', () => {
  test('a photo without camera data: PHOTO and a dash everywhere, the size line kept', () => {
    expect(cameraValues(photo({ file_size_bytes: 5 * 1024 * 1024 }))).toEqual({
      badge: 'JPG', label: 'PHOTO', time: '', caps: ['TV', 'AV', 'ISO'], tv: '—', av: '—', iso: '—', focal: '—', ev: '—', wb: '—',
      body: '—', lens: '—', dims: '—', size: '5.0 Mo · JPG', date: '—',
    })
    expect(cameraValues(photo({ format: '' })).size).toBe('—')
    expect(cameraValues(photo({ format: 'cr3' })).size).toBe('CR3')
    expect(cameraValues(photo({ format: '' })).badge).toBe('—')
  })

  test('a photo with camera data shows it as the record holds it', () => {
    const v = cameraValues(photo({
      camera_make: 'Canon', camera_model: 'EOS R5', lens_model: 'RF 50mm F1.2', shutter_speed: '1/250', aperture: 'f/2.8', iso: '400',
      focal_length: '50 mm', width: 6000, height: 4000, date_taken: '2024:05:01 14:23:11',
    }))
    expect(v).toMatchObject({
      label: 'EOS R5', body: 'EOS R5', lens: 'RF 50mm F1.2', tv: '1/250', av: 'f/2.8', iso: '400', focal: '50 mm', dims: '6000 × 4000',
      date: '2024-05-01 14:23:11', time: '14:23:11',
    })
    expect(cameraValues(photo({ camera_make: 'Canon' })).label).toBe('Canon')
  })

  test.each([
    [null, '—', ''],
    ['', '—', ''],
    ['2024:05:01 14:23:11', '2024-05-01 14:23:11', '14:23:11'],
    ['2024-05-01T14:23:11.250+02:00', '2024-05-01T14:23:11.250+02:00', '14:23:11'],
    ['2024:05:01', '2024-05-01', ''],
    ['12:30:00 le soir', '12:30:00 le soir', 'le soir'],
  ])('date %j → %j, time %j', (raw, date, time) => {
    expect(dateAndTime(raw)).toEqual({ date, time })
  })

  test.each([
    [{ width: 3840, height: 2160, video_renditions: '360,1080,2160' }, '4K', '360·1080·4K'],
    [{ width: 1920, height: 1080, video_renditions: '1080,360' }, '1080p', '360·1080'],
    [{ width: 1080, height: 1920, video_renditions: '' }, '1080p', '—'],
    [{ width: null, height: 1080, video_renditions: null }, '—', '—'],
  ])('video %j: DÉF %s, RENDUS %s', (extra, def, renditions) => {
    const v = cameraValues(photo({ media_type: 'video', format: 'mp4', duration_ms: 83_000, ...extra }))
    expect(v.caps).toEqual(['DURÉE', 'DÉF', 'RENDUS'])
    expect(v).toMatchObject({ label: 'VIDÉO', tv: '1:23', av: def, iso: renditions, focal: '—', lens: 'MP4 H.264', badge: 'MP4' })
  })
})

describe('backup and presence', () => {
  test.each([
    ['synced', 2, 'Sauvegardée · 2 copies'],
    ['synced', 1, 'Sauvegardée · 1 copie'],
    ['unsaved', 2, 'Pas encore sauvegardée · 2 copies'],
    ['unsaved', 0, 'Pas encore sauvegardée'],
    ['pending', 3, 'Sauvegarde en cours · 3 copies'],
  ] as const)('%s with %i destinations reads %s', (state, copies, want) => {
    expect(backupHead(state, copies)).toBe(want)
  })

  test('several: the worst state, unknown while any is', () => {
    expect(worstBackup(['synced', 'unsaved', 'synced', 'pending'])).toBe('unsaved')
    expect(worstBackup(['synced', 'pending'])).toBe('pending')
    expect(worstBackup(['synced', 'synced'])).toBe('synced')
    expect(worstBackup(['synced', null])).toBe(null)
    expect(totalSize([{ file_size_bytes: 100 }, { file_size_bytes: null }, { file_size_bytes: 24 }])).toBe(124)
  })

  test('the probed paths: only a media id and a format of letters and digits make one', () => {
    expect(presencePaths('/lib/', { id: ID, format: 'JPG' })).toEqual({
      thumb: `/lib/${ID}/thumb.jpg`, web: `/lib/${ID}/web.jpg`, original: `/lib/${ID}/original.jpg`,
    })
    for (const bad of [{ id: '../etc', format: 'jpg' }, { id: `${ID}/..`, format: 'jpg' }, { id: ID, format: '../../x' },
      { id: ID, format: 'j.pg' }, { id: ID, format: '' }]) {
      expect(presencePaths('/lib', bad)).toBe(null)
    }
    expect(presencePaths('', { id: ID, format: 'jpg' })).toBe(null)
    expect(presenceText({ thumb: true, web: true, original: true })).toBe('original en local')
    expect(presenceText({ thumb: false, web: true, original: false })).toBe('aperçu en cache')
    expect(presenceText({ thumb: false, web: false, original: false })).toBe('pas en local')
  })
})

test('the move lead text agrees with the count and the kind', () => {
  const one = moveLead(1, 'video')
  expect(one.count + one.rest).toBe("1 vidéo quittera cette séance. Aucun fichier n'est déplacé ni renvoyé, et les livraisons qui le contiennent ne changent pas.")
  const three = moveLead(3, 'mixed')
  expect(three.count + three.rest).toBe("3 éléments quitteront cette séance. Aucun fichier n'est déplacé ni renvoyé, et les livraisons qui les contiennent ne changent pas.")
})

test.each([
  ['Slackbot-LinkExpanding 1.0 (+https://api.slack.com/robots)', 'Aperçu automatique (Slackbot)'],
  ['TELEGRAMBOT (like TwitterBot)', 'Aperçu automatique (TELEGRAMBOT)'],
  ['Mozilla/5.0 (compatible; Twitterbot/1.0) WhatsApp/2', 'Aperçu automatique (Twitterbot)'],
  ['Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36', 'Chrome · Mac'],
  ['Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36 Edg/120.0.0.0', 'Edge · Windows'],
  ['Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Mobile Safari/537.36', 'Chrome · Android'],
  ['Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36 (KHTML, like Gecko) HeadlessChrome/120.0.0.0 Safari/537.36', 'Chrome · Linux'],
  ['Mozilla/5.0 (iPhone; CPU iPhone OS 17_0 like Mac OS X) AppleWebKit/605.1.15 Version/17.0 Mobile/15E148 Safari/604.1', 'Safari · iPhone'],
  ['', 'Navigateur inconnu'],
  [null, 'Navigateur inconnu'],
  ['SomeThing/1.0', 'Navigateur'],
  ['Lynx (Windows)', 'Navigateur · Windows'],
])('visitor %j → %s', (ua, want) => {
  expect(visitorSummary(ua)).toBe(want)
})

describe('expiry dates', () => {
  const zone = process.env.TZ
  afterEach(() => {
    if (zone === undefined) delete process.env.TZ
    else process.env.TZ = zone
  })

  test('the chosen local day ends at 23:59:59 in Paris, summer time or not', () => {
    process.env.TZ = 'Europe/Paris'
    expect(new Date(2025, 0, 12).getTimezoneOffset()).toBe(-60)
    expect(expiryInstant('2025-01-12')).toBe('2025-01-12T22:59:59.000Z')
    expect(expiryInstant('2025-07-12')).toBe('2025-07-12T21:59:59.000Z')
    // The day the clocks go forward, and the day they go back.
    expect(expiryInstant('2025-03-30')).toBe('2025-03-30T21:59:59.000Z')
    expect(expiryInstant('2025-10-26')).toBe('2025-10-26T22:59:59.000Z')
    expect(expiryInstant('')).toBe(null)
  })

  test('the long date is the local day of the instant, west of Greenwich too', () => {
    process.env.TZ = 'America/New_York'
    expect(expiryText({ expiresAt: '2025-01-13T03:59:59.000Z', expired: false })).toBe('Valable jusqu’au 12 janvier 2025')
    expect(expiryText({ expiresAt: '2025-01-13T03:59:59.000Z', expired: true })).toBe('Expiré le 12 janvier 2025')
    expect(expiryText({ expiresAt: null, expired: false })).toBe('Sans date d’expiration')
    expect(expiryInstant('2025-01-12')).toBe('2025-01-13T04:59:59.000Z')
  })

  test('today plus N days rolls over month and year ends', () => {
    expect(daysFromToday(7, new Date(2025, 11, 28, 15))).toBe('2026-01-04')
    expect(daysFromToday(1, new Date(2024, 1, 28))).toBe('2024-02-29')
    expect(daysFromToday(30, new Date(2025, 0, 31))).toBe('2025-03-02')
  })
})

test('open counts and the public address', () => {
  expect(openCountText({ openCount: 0, lastOpenedAt: null })).toBe('Jamais ouvert')
  expect(openCountText({ openCount: 2, lastOpenedAt: null })).toBe('Ouvert 2 fois')
  expect(openCountText({ openCount: 2, lastOpenedAt: '2025-01-05T09:07:00' })).toBe('Ouvert 2 fois · dernière fois le 5 janv. 2025, 09:07')
  expect(shareAddress('https://api.test/', 'abc_-')).toBe('https://api.test/s/abc_-')
})
