// Writes of one record that must reach the web service in the order they
// were asked: each write of a key waits for the one before it, whatever its
// outcome, so the latest value is sent last and a slow earlier answer never
// lands after a newer one. Keys are independent of each other.

export interface WriteQueue {
  /**
   * Runs `write` once every earlier write of `key` has settled; answers its
   * outcome. `latest()` tells the write whether it is still the last one
   * asked for its key (no later write waits behind it).
   */
  run<T>(key: string, write: (latest: () => boolean) => Promise<T>): Promise<T>
}

export function createWriteQueue(): WriteQueue {
  const tails = new Map<string, Promise<void>>()
  const asked = new Map<string, number>()

  function run<T>(key: string, write: (latest: () => boolean) => Promise<T>): Promise<T> {
    const mine = (asked.get(key) ?? 0) + 1
    asked.set(key, mine)
    const latest = () => asked.get(key) === mine
    const before = tails.get(key) ?? Promise.resolve()
    const done = before.then(() => write(latest))
    const tail = done.then(() => {}, () => {})
    tails.set(key, tail)
    void tail.then(() => {
      if (tails.get(key) !== tail) return
      tails.delete(key)
      asked.delete(key)
    })
    return done
  }

  return { run }
}
