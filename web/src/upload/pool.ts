import { mapWithConcurrency } from '@/lib/concurrency'

/** Runs `task` over `items` with at most `workers` of them in flight, taking them in order. */
export async function runPool<T>(items: readonly T[], workers: number, task: (item: T) => Promise<void>): Promise<void> {
  await mapWithConcurrency(items, Math.min(workers, items.length), task)
}
