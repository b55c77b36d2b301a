/**
 * Runs `task` over `items` with at most `limit` at a time, answering the results in the order of
 * the items. A task that throws fails the whole call; the other workers still run to the end of
 * the list and their results are dropped.
 */
export async function mapWithConcurrency<T, R>(items: readonly T[], limit: number, task: (item: T) => Promise<R>): Promise<R[]> {
  const results = new Array<R>(items.length)
  let next = 0
  async function worker(): Promise<void> {
    for (;;) {
      const index = next++
      if (index >= items.length) return
      results[index] = await task(items[index]!)
    }
  }
  const workers = Array.from({ length: Math.max(1, limit) }, worker)
  const settled = await Promise.allSettled(workers)
  const failed = settled.find((outcome) => outcome.status === 'rejected')
  if (failed) throw (failed as PromiseRejectedResult).reason
  return results
}
