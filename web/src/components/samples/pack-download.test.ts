import { afterEach, describe, expect, it, vi } from 'vitest'
import { json, stubService } from '@/components/admin/test-support'
import { gatherPackSamples, packDownloadItems } from './pack-download'
import { pagedAnswer, sampleRecord } from './test-support'

afterEach(() => vi.unstubAllGlobals())

/** A pack of `count` samples behind a service that answers each page after a short pause. */
function packService(count: number, fail: (page: number) => 'refuse' | 'network' | null = () => null) {
  const events: string[] = []
  let inFlight = 0
  let widest = 0
  const pages = Math.ceil(count / 50)
  const sent = stubService(async (_, url) => {
    const page = Number(url.searchParams.get('page'))
    inFlight++
    widest = Math.max(widest, inFlight)
    events.push(`start ${page}`)
    await new Promise((resolve) => setTimeout(resolve, 5 + (page % 3)))
    inFlight--
    events.push(`end ${page}`)
    const failure = fail(page)
    if (failure === 'network') throw new TypeError('Failed to fetch')
    if (failure === 'refuse') return json({ detail: 'no' }, 500)
    const items = Array.from({ length: Math.min(50, count - (page - 1) * 50) }, (_, i) => sampleRecord(`n${(page - 1) * 50 + i + 1}`))
    return json(pagedAnswer(items, page, pages))
  })
  return { events, sent, widest: () => widest }
}

describe('gathering a pack', () => {
  it('asks for page 1, then pages 2 and 3 together, and keeps the page order', async () => {
    const service = packService(120)
    const samples = await gatherPackSamples('p1')
    expect(samples.map((sample) => sample.id)).toEqual(Array.from({ length: 120 }, (_, i) => `n${i + 1}`))
    expect(service.sent.map((request) => request.path)).toEqual([
      '/api/v1/samples?pack_id=p1&limit=50&page=1',
      '/api/v1/samples?pack_id=p1&limit=50&page=2',
      '/api/v1/samples?pack_id=p1&limit=50&page=3',
    ])
    expect(service.events.slice(0, 4)).toEqual(['start 1', 'end 1', 'start 2', 'start 3'])
  })

  it('asks for at most four further pages at once and starts a group when the last one has answered', async () => {
    const service = packService(260)
    expect(await gatherPackSamples('p1')).toHaveLength(260)
    expect(service.widest()).toBe(4)
    const start6 = service.events.indexOf('start 6')
    for (const page of [2, 3, 4, 5]) expect(service.events.indexOf(`end ${page}`)).toBeLessThan(start6)
  })

  it.each([
    { name: 'a refused further page is left out', fail: (page: number) => (page === 2 ? 'refuse' : null), found: 70 },
    { name: 'a refused first page gives nothing', fail: (page: number) => (page === 1 ? 'refuse' : null), found: 0 },
  ] as const)('$name', async ({ fail, found }) => {
    packService(120, fail)
    expect(await gatherPackSamples('p1')).toHaveLength(found)
  })

  it('gives nothing for an empty pack, and rejects when a request gets no answer', async () => {
    packService(0)
    expect(await gatherPackSamples('p1')).toEqual([])
    packService(120, (page) => (page === 3 ? 'network' : null))
    await expect(gatherPackSamples('p1')).rejects.toThrow()
  })
})

describe('queue entries of a pack', () => {
  it.each([
    ['Kick: 01', 'packs/p1/a.wav', 'Kick_ 01.wav'],
    ['Bass', 'packs/p1/b.mp3', 'Bass.mp3'],
    ['Pad', 'packs/p1/c.FLAC', 'Pad.FLAC'],
    ['Loop', 'packs/v1.2/take', 'Loop.take'],
    ['CON', 'packs/p1/d.flac', 'CON_.flac'],
  ])('a sample %j stored as %j is saved as %j', (title, file_path, filename) => {
    expect(packDownloadItems('p1', 'Drums', [sampleRecord('a', { title, file_path })])[0]!.filename).toBe(filename)
  })

  it('names a sample without a title by its place and a pack without one "tarvel-pack"', () => {
    const samples = [sampleRecord('a', { title: 'Kick', file_path: 'x/a.mp3' }), sampleRecord('b', { title: '', file_path: 'x/b.flac' })]
    expect(packDownloadItems('p1', 'Drums', samples)).toEqual([
      { id: 'p1-a', sampleId: 'a', packId: 'p1', packTitle: 'Drums', title: 'Kick', filename: 'Kick.mp3' },
      { id: 'p1-b', sampleId: 'b', packId: 'p1', packTitle: 'Drums', title: 'sample-2', filename: 'sample-2.flac' },
    ])
    expect(packDownloadItems('p1', '', samples)[0]!.packTitle).toBe('tarvel-pack')
  })
})
