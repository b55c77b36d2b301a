import { describe, expect, it } from 'vitest'
import { mapWithConcurrency } from './concurrency'

const tick = () => new Promise((resolve) => setTimeout(resolve, 0))

describe('mapWithConcurrency', () => {
  it('keeps the order of the items with at most `limit` tasks in flight', async () => {
    let inFlight = 0
    let most = 0
    const results = await mapWithConcurrency([5, 1, 4, 2, 3, 0, 6], 3, async (n) => {
      inFlight++
      most = Math.max(most, inFlight)
      for (let i = 0; i < n; i++) await tick()
      inFlight--
      return n * 10
    })
    expect(results).toEqual([50, 10, 40, 20, 30, 0, 60])
    expect(most).toBe(3)
  })

  it.each([0, -2])('runs one worker for a limit of %i', async (limit) => {
    expect(await mapWithConcurrency(['a', 'b'], limit, async (s) => s.toUpperCase())).toEqual(['A', 'B'])
  })

  it('fails when a task throws, after the other workers ran to the end', async () => {
    const seen: number[] = []
    const call = mapWithConcurrency([1, 2, 3, 4, 5], 2, async (n) => {
      await tick()
      seen.push(n)
      if (n === 2) throw new Error('boom')
      return n
    })
    await expect(call).rejects.toThrow('boom')
    expect(seen.sort()).toEqual([1, 2, 3, 4, 5])
  })
})
