// Browser tests share one machine with the rest of the suite: a condition that holds after a
// slow frame is not a failure, so waiting for one allows a few seconds rather than one.
import { getActivePinia, type Pinia } from 'pinia'
import { afterEach, vi } from 'vitest'

const WAIT_MS = 5_000
const waitFor = vi.waitFor.bind(vi)
vi.waitFor = ((callback, options) =>
  waitFor(callback, typeof options === 'number' ? options : { timeout: WAIT_MS, ...options })) as typeof vi.waitFor

// Animations and transitions end at once: a test waits for what a step leads to, never for the
// wall-clock length of an effect, which grows with how busy the machine is.
const instant = document.createElement('style')
instant.textContent = `*, *::before, *::after {
  animation-duration: 0s !important;
  animation-delay: 0s !important;
  transition-duration: 0s !important;
  transition-delay: 0s !important;
}`
document.head.append(instant)

// The stores of a test end with it: one left behind would go on hearing the token store, which
// every window's stores follow, and act in the next test.
afterEach(() => {
  const pinia = getActivePinia() as (Pinia & { _s: Map<string, { $dispose(): void }> }) | undefined
  for (const store of pinia?._s.values() ?? []) store.$dispose()
})
