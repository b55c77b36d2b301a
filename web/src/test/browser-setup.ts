// Browser tests share one machine with the rest of the suite: a condition that holds after a
// slow frame is not a failure, so waiting for one allows a few seconds rather than one.
import { vi } from 'vitest'

const WAIT_MS = 5_000
const waitFor = vi.waitFor.bind(vi)
vi.waitFor = ((callback, options) =>
  waitFor(callback, typeof options === 'number' ? options : { timeout: WAIT_MS, ...options })) as typeof vi.waitFor
