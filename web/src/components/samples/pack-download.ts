// The desktop's whole-pack download: every sample of a pack gathered page by page, then handed
// to the download queue in one go.
import { apiClient } from '@/api'
import type { NewDownloadItem } from '@/stores/download'
import { sampleFilename } from '@/stores/download-action'
import type { PagedList, SampleRecord } from '@/types/records'

export const PACK_SAMPLES_PAGE_SIZE = 50
/** Further pages are asked for this many at a time; the next group waits for the whole group. */
export const PACK_PAGE_GROUP = 4
const NO_PACK_TITLE = 'tarvel-pack'

type SamplePage = Pick<PagedList<SampleRecord>, 'items' | 'total_pages'>

/** One page of the pack's samples; null when the service refused it. A network failure rejects. */
async function fetchPage(packId: string, page: number): Promise<SamplePage | null> {
  const { data } = await apiClient.GET('/api/v1/samples', {
    params: { query: { pack_id: packId, limit: PACK_SAMPLES_PAGE_SIZE, page } },
  })
  return data ? (data as SamplePage) : null
}

/** How many samples the pack holds; null when the service does not say. A network failure rejects. */
export async function countPackSamples(packId: string): Promise<number | null> {
  const { data } = await apiClient.GET('/api/v1/samples', { params: { query: { pack_id: packId, limit: 1, page: 1 } } })
  return typeof data?.total === 'number' ? data.total : null
}

/**
 * Every sample of the pack in page order. A page the service refuses is left out; a refused or
 * empty first page answers an empty list; a request without an answer rejects.
 */
export async function gatherPackSamples(packId: string): Promise<SampleRecord[]> {
  const first = await fetchPage(packId, 1)
  if (!first?.items?.length) return []
  const samples = [...first.items]
  const pages = first.total_pages ?? 1
  for (let start = 2; start <= pages; start += PACK_PAGE_GROUP) {
    const group = Array.from({ length: Math.min(PACK_PAGE_GROUP, pages - start + 1) }, (_, i) => fetchPage(packId, start + i))
    for (const answer of await Promise.all(group)) samples.push(...(answer?.items ?? []))
  }
  return samples
}

/** The queue entries of a whole pack, in list order; each file keeps the extension of its audio. */
export function packDownloadItems(packId: string, packTitle: string | null | undefined, samples: SampleRecord[]): NewDownloadItem[] {
  return samples.map((sample, index) => {
    const title = sample.title || `sample-${index + 1}`
    return {
      id: `${packId}-${sample.id}`,
      sampleId: sample.id,
      packId,
      packTitle: packTitle || NO_PACK_TITLE,
      title,
      filename: sampleFilename({ title, file_path: sample.file_path }),
    }
  })
}
