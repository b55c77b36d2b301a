/** Settles when the browser is next idle (at the latest after 2 s), for work that the first content must not wait for. */
export function whenIdle(): Promise<void> {
  return new Promise((resolve) => {
    if (typeof requestIdleCallback === 'function') requestIdleCallback(() => resolve(), { timeout: 2000 })
    else requestAnimationFrame(() => resolve())
  })
}
