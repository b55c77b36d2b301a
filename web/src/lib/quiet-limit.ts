/**
 * Runs `call` and gives up once it has gone `ms` without a sign of life: its signal is aborted and
 * the promise rejects with `failure()`, whether or not the transport heeds the abort. Each call
 * of `moved` (a transfer's progress) starts the quiet time again.
 */
export async function withinQuietTime<T>(
  ms: number,
  failure: () => Error,
  call: (signal: AbortSignal, moved: () => void) => Promise<T>,
): Promise<T> {
  const controller = new AbortController()
  let timer: ReturnType<typeof setTimeout> | undefined
  let giveUp!: () => void
  const late = new Promise<never>((_, reject) => {
    // The failure is told first: an abort the transport reports at once must not take its place.
    giveUp = () => {
      reject(failure())
      controller.abort()
    }
  })
  const moved = () => {
    clearTimeout(timer)
    timer = setTimeout(giveUp, ms)
  }
  moved()
  try {
    return await Promise.race([call(controller.signal, moved), late])
  } finally {
    clearTimeout(timer)
  }
}
