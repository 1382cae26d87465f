// French wording of photo and video counts, with agreement.

export type MediaKind = 'photo' | 'video' | 'mixed'

const NOUNS: Record<MediaKind, string> = { photo: 'photo', video: 'vidéo', mixed: 'élément' }

export function mediaKind(photoOnly: number, videos: number): MediaKind {
  if (!(videos > 0)) return 'photo'
  return photoOnly > 0 ? 'mixed' : 'video'
}

export function mediaKindOf(items: readonly { media_type?: string | null }[]): MediaKind {
  const videos = items.filter((i) => i.media_type === 'video').length
  return mediaKind(items.length - videos, videos)
}

export function mediaNoun(kind: MediaKind, count = 2): string {
  return NOUNS[kind] + (count > 1 ? 's' : '')
}

export function countLabel(count: number, kind: MediaKind): string {
  return `${count} ${mediaNoun(kind, count)}`
}

export function mediaCountLabel(total: number, videos = 0): string {
  if (!(videos > 0)) return countLabel(total, 'photo')
  const photos = total - videos
  if (photos <= 0) return countLabel(videos, 'video')
  return `${countLabel(photos, 'photo')} · ${countLabel(videos, 'video')}`
}

export function agreeLabel(kind: MediaKind, participle: string, count = 2): string {
  return participle + (kind === 'mixed' ? '' : 'e') + (count > 1 ? 's' : '')
}

export function noneLabel(kind: MediaKind): string {
  return kind === 'mixed' ? 'Aucun élément' : `Aucune ${NOUNS[kind]}`
}

export function oneLabel(kind: MediaKind): string {
  return kind === 'mixed' ? 'un élément' : `une ${NOUNS[kind]}`
}

export function someLabel(kind: MediaKind): string {
  return kind === 'mixed' ? 'des photos ou des vidéos' : `des ${mediaNoun(kind)}`
}

export function kindsLabel(kind: MediaKind): string {
  return kind === 'mixed' ? 'photos et vidéos' : mediaNoun(kind)
}
