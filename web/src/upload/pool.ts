/**
 * Runs `task` over `items` with up to `workers` of them in flight. The workers share one cursor
 * that is read and advanced in the same step, so each item is taken exactly once.
 */
export async function runPool<T>(items: readonly T[], workers: number, task: (item: T) => Promise<void>): Promise<void> {
  let cursor = 0
  const worker = async () => {
    while (cursor < items.length) await task(items[cursor++]!)
  }
  await Promise.all(Array.from({ length: Math.max(1, Math.min(workers, items.length)) }, worker))
}
