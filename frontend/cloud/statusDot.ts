// The dot beside a destination's name, from the state of its last connection test.
import type { DestinationStatus } from './useDestinations'

export type DotColor = 'green' | 'red' | 'grey'

/** Green once its test connected, red after a failed test, else neutral (untested, testing, or a plain browser). */
export function dotColor(s: Pick<DestinationStatus, 'state'> | null | undefined): DotColor {
  return s?.state === 'connected' ? 'green' : s?.state === 'error' ? 'red' : 'grey'
}
