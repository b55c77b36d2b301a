/** Settles when the browser is next idle (at the latest after 2 s), for work that the first content must not wait for. */
export function whenIdle(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(() => resolve(), { timeout: 2000 })
    else requestAnimationFrame(() => resolve())
  })
}

/** Settles once the next frame has been drawn: a frame's callbacks run before its drawing, the task after it once it is done. */
export function afterNextPaint(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve)))
}
