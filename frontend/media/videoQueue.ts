// Hand-off of imported videos to the video job queue. The queue's module is
// looked up at build time; while it is not part of the build this does
// nothing (the videos stay on disk, ready for the queue's resume).
export interface VideoEntry {
  id: string
  version: number
  sessionId: string
}

type QueueModule = { useVideoJobs(): { enqueue(entries: VideoEntry[]): Promise<unknown> | unknown } }
const found = import.meta.glob<QueueModule>('./useVideoJobs.ts')

export async function enqueueVideos(entries: VideoEntry[]): Promise<void> {
  const load = Object.values(found)[0]
  if (!load || entries.length === 0) return
  const { useVideoJobs } = await load()
  await useVideoJobs().enqueue(entries)
}
