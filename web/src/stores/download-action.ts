import { isDesktop } from '@/platform/bridge'
import type { SampleRecord } from '@/types/records'
import { safeNamePart, useDownloadStore, type NewDownloadItem } from './download'
import { useSampleStore } from './sample'

const NO_PACK_ID = 'unknown'
const NO_PACK_TITLE = 'TARVEL'

/**
 * The saved file's name, for every file the desktop saves (queue, whole pack, drag): the cleaned
 * title and the extension of the stored audio file, so that other programs read it for what it is.
 * The extension is taken from the file's own name, never from a folder above it; "wav" without a
 * stored file.
 */
export function sampleFilename(sample: Pick<SampleRecord, 'title' | 'file_path'>): string {
  const name = (sample.file_path ?? '').split('/').pop() ?? ''
  const extension = name ? name.slice(name.lastIndexOf('.') + 1) : 'wav'
  return `${safeNamePart(sample.title) || 'sample'}.${extension}`
}

/** The queue entry of a single sample. */
export function sampleDownloadItem(sample: SampleRecord): NewDownloadItem {
  const packId = sample.sample_pack?.id ?? NO_PACK_ID
  return {
    id: `${packId}-${sample.id}`,
    sampleId: sample.id,
    packId,
    packTitle: sample.sample_pack?.title ?? NO_PACK_TITLE,
    title: sample.title,
    filename: sampleFilename(sample),
  }
}

/** Downloads one sample: into the queue in the desktop shell, as a browser download elsewhere. */
export function useDownloadAction() {
  const downloads = useDownloadStore()
  const samples = useSampleStore()

  async function downloadSample(sample: SampleRecord): Promise<void> {
    if (isDesktop) downloads.enqueue(sampleDownloadItem(sample))
    else samples.requestDownload(sample.id, sample.title)
  }

  return { downloadSample }
}
