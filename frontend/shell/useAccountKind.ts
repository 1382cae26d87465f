// Whether the whole account holds photos, videos or both, for wording.
import { computed, type ComputedRef } from 'vue'
import { useSessions, type SessionsStore } from './useSessions'
import { mediaKind, type MediaKind } from './wording'

export function createAccountKind(sessions: Pick<SessionsStore, 'sessions'>) {
  const accountKind: ComputedRef<MediaKind> = computed(() => {
    let total = 0
    let videos = 0
    for (const s of sessions.sessions.value) {
      total += s.photo_count
      videos += s.video_count
    }
    return mediaKind(total - videos, videos)
  })
  return { accountKind }
}

let instance: ReturnType<typeof createAccountKind> | null = null
export const useAccountKind = () => (instance ??= createAccountKind(useSessions()))
