// Drag-out of a saved sample from its row into another application, in the desktop shell: a press
// and a short move hand the file the queue saved (or, when it is gone, a fresh tagged copy in its
// pack folder) to the shell's native file drag, with an icon made from the pack cover. A long press on a row not downloaded yet asks to download
// it first; when no native drag can start, the file is shown in its folder with a hint instead.
import { computed, onScopeDispose, ref } from 'vue'
import { apiClient } from '@/api'
import { invoke, isDesktop } from '@/platform/bridge'
import { appCacheDir, joinPath, pathExists, readFileBytes, startNativeDrag } from '@/platform/drag'
import { getFileAdapter } from '@/platform/file-adapter'
import { replaceUnsafeNameChars, sanitizePackTitle, tagSavedFile, useDownloadStore } from '@/stores/download'
import { sampleDownloadItem, sampleFilename } from '@/stores/download-action'
import { useSampleStore } from '@/stores/sample'
import type { SampleRecord } from '@/types/records'

/** Pointer travel that turns a press on a downloaded row into a drag. */
export const DRAG_THRESHOLD_PX = 8
/** Press time on a row not downloaded yet before the download-first dialog opens. */
export const DRAG_HOLD_MS = 300
/** Shown at the row for DRAG_HINT_MS when the file was shown in its folder instead of dragged. */
export const DRAG_HINT = 'Папка открыта — перетащите файл в DAW'
export const DRAG_HINT_MS = 3000

/** The pack folder of a sample without a pack. */
const NO_PACK_FOLDER = 'tarvel'

/** A well-formed 1 × 1 PNG, fully transparent (8-bit RGBA): the icon of a drag without a cover. */
export const INVISIBLE_DRAG_ICON_PNG = Uint8Array.from(
  atob('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAAC0lEQVR4nGNgAAIAAAUAAXpeqz8AAAAASUVORK5CYII='),
  (char) => char.charCodeAt(0),
)
export const INVISIBLE_DRAG_ICON_NAME = 'invisible-drag-icon.png'

/** The composed icon: the cover in the top-right 64 × 64 square of a transparent 128 × 160 canvas. */
export const DRAG_ICON_WIDTH = 128
export const DRAG_ICON_HEIGHT = 160
const DRAG_ICON_COVER = 64

const GHOST_SIZE = 72

/** The name the dragged file is saved under: the one the download queue gives it. */
export function dragFileName(sample: Pick<SampleRecord, 'title' | 'file_path'>): string {
  return sampleFilename(sample)
}

/** The folder below the download folder that a drag saves the sample into. */
export function packFolderName(sample: Pick<SampleRecord, 'sample_pack'>): string {
  return sanitizePackTitle(sample.sample_pack?.title ?? NO_PACK_FOLDER)
}

// The pack id names files in the cache folder; a separator in it must not lead out of there.
function cacheKey(packId: string): string {
  return replaceUnsafeNameChars(packId)
}

async function cachePath(name: string): Promise<string> {
  return joinPath(await appCacheDir(), name)
}

async function ensureCacheDir(): Promise<void> {
  const folder = await appCacheDir()
  if (!(await pathExists(folder))) await (await getFileAdapter()).createDir(folder)
}

/** The pack cover's bytes as fetched, kept in the cache folder; null when it cannot be fetched or kept. */
export async function cacheCoverImage(coverUrl: string, packId: string): Promise<string | null> {
  try {
    const path = await cachePath(`cover_${cacheKey(packId)}.png`)
    if (await pathExists(path)) return path
    await ensureCacheDir()
    const response = await fetch(coverUrl)
    if (!response.ok) return null
    await (await getFileAdapter()).writeFile(path, new Uint8Array(await response.arrayBuffer()))
    return path
  } catch {
    return null
  }
}

/** Draws the cover into the drag icon and encodes it as PNG; rejects when the cover is no image. */
export async function composeDragIcon(cover: Uint8Array): Promise<Uint8Array> {
  const image = await createImageBitmap(new Blob([cover as BlobPart]))
  try {
    const canvas = document.createElement('canvas')
    canvas.width = DRAG_ICON_WIDTH
    canvas.height = DRAG_ICON_HEIGHT
    const context = canvas.getContext('2d')
    if (context === null) throw new Error('no 2d canvas for the drag icon')
    context.drawImage(image, DRAG_ICON_WIDTH - DRAG_ICON_COVER, 0, DRAG_ICON_COVER, DRAG_ICON_COVER)
    const png = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/png'))
    if (png === null) throw new Error('the drag icon could not be encoded')
    return new Uint8Array(await png.arrayBuffer())
  } finally {
    image.close()
  }
}

/** The pack's drag icon made from its cached cover, kept in the cache folder. */
export async function makePackDragIcon(coverPath: string, packId: string): Promise<string> {
  const path = await cachePath(`${cacheKey(packId)}.png`)
  if (await pathExists(path)) return path
  await ensureCacheDir()
  const icon = await composeDragIcon(await readFileBytes(coverPath))
  await (await getFileAdapter()).writeFile(path, icon)
  return path
}

/** The transparent icon, written to the cache folder once. */
export async function getInvisibleDragIcon(): Promise<string> {
  const path = await cachePath(INVISIBLE_DRAG_ICON_NAME)
  if (!(await pathExists(path))) {
    await ensureCacheDir()
    await (await getFileAdapter()).writeFile(path, INVISIBLE_DRAG_ICON_PNG)
  }
  return path
}

/**
 * Drags the saved file out with the pack's icon; answers whether a native drag happened. When
 * none could start, the file is shown selected in its folder instead.
 */
export async function dragFileOut(filePath: string, coverUrl: string | null, packId: string | null): Promise<boolean> {
  try {
    let icon: string
    if (coverUrl && packId) {
      const cover = await cacheCoverImage(coverUrl, packId)
      icon = cover ? await makePackDragIcon(cover, packId) : await getInvisibleDragIcon()
    } else {
      icon = await getInvisibleDragIcon()
    }
    console.log('[drag] Calling startDrag with:', filePath, icon)
    await startNativeDrag([filePath], icon)
    console.log('[drag] startDrag completed successfully')
    return true
  } catch (cause) {
    console.error('[drag] startDrag failed:', cause)
    try {
      await invoke('reveal_in_folder', { path: filePath })
    } catch (revealCause) {
      console.error('[drag] reveal_in_folder failed:', revealCause)
    }
    return false
  }
}

// At most one ghost on the page.
let ghost: HTMLElement | null = null

/** The element that follows the pointer until the native drag takes over, centred on the pointer. */
export function showDragGhost(x: number, y: number, coverUrl: string | null): HTMLElement {
  removeDragGhost()
  const element = document.createElement('div')
  element.dataset.dragGhost = ''
  Object.assign(element.style, {
    position: 'fixed',
    width: `${GHOST_SIZE}px`,
    height: `${GHOST_SIZE}px`,
    zIndex: '999999',
    pointerEvents: 'none',
    borderRadius: '10px',
    overflow: 'hidden',
    boxShadow: '0 4px 16px rgba(0,0,0,0.5)',
    background: '#18181b',
    opacity: '0.92',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
  })
  if (coverUrl) {
    const image = document.createElement('img')
    image.src = coverUrl
    image.alt = ''
    image.draggable = false
    Object.assign(image.style, { width: '100%', height: '100%', objectFit: 'cover' })
    element.append(image)
  } else {
    element.textContent = '♪'
    Object.assign(element.style, { fontSize: '28px', color: '#a1a1aa' })
  }
  document.body.append(element)
  ghost = element
  moveDragGhost(x, y)
  return element
}

export function moveDragGhost(x: number, y: number): void {
  if (!ghost) return
  ghost.style.left = `${x - GHOST_SIZE / 2}px`
  ghost.style.top = `${y - GHOST_SIZE / 2}px`
}

/** Removes the ghost; given `shown`, only when that one is still the ghost on the page. */
export function removeDragGhost(shown?: HTMLElement): void {
  if (shown !== undefined && shown !== ghost) return
  ghost?.remove()
  ghost = null
}

export interface DragOutOptions {
  sample: () => SampleRecord
  /** Whether the sample's newest download-queue entry is done. */
  isDownloaded: () => boolean
}

/** The drag-out of one row: its pointer handlers, whether a drag is in progress, and its hint. */
export function useDragOut(options: DragOutOptions) {
  const downloads = useDownloadStore()
  const samples = useSampleStore()

  const dragging = ref(false)
  // From a drag's release until the click that follows it has passed.
  const releasing = ref(false)
  const hint = ref('')

  let pressStart: { x: number; y: number } | null = null
  let pressRow: Element | null = null
  let pressCover: string | null = null
  let pressPack: string | null = null
  // The job started by the current press; cleared by its end and by the pointer's release.
  let runningJob: symbol | null = null
  let holdTimer: ReturnType<typeof setTimeout> | undefined
  let hintTimer: ReturnType<typeof setTimeout> | undefined
  let selectionOff = false
  // The ghost this row's current drag shows.
  let shownGhost: HTMLElement | undefined

  function cancelHold(): void {
    clearTimeout(holdTimer)
    holdTimer = undefined
  }

  function clearHint(): void {
    clearTimeout(hintTimer)
    hintTimer = undefined
    hint.value = ''
  }

  function showHint(): void {
    clearHint()
    hint.value = DRAG_HINT
    hintTimer = setTimeout(clearHint, DRAG_HINT_MS)
  }

  function setPageSelection(enabled: boolean): void {
    selectionOff = !enabled
    document.body.style.userSelect = enabled ? '' : 'none'
  }

  // The file of the sample's newest finished queue entry, when it is still on disk.
  async function queueSavedFile(sampleId: string): Promise<string | null> {
    const path = downloads.entriesOfSample(sampleId).find((item) => item.status === 'done' && item.savedPath)?.savedPath
    if (!path) return null
    try {
      return (await pathExists(path)) ? path : null
    } catch {
      return null
    }
  }

  async function handOut(path: string, coverUrl: string | null, packId: string | null, shown: HTMLElement): Promise<void> {
    const dragged = await dragFileOut(path, coverUrl, packId)
    removeDragGhost(shown)
    if (!dragged) showHint()
  }

  async function runDragJob(shown: HTMLElement): Promise<void> {
    const job = Symbol('drag job')
    const sample = options.sample()
    const coverUrl = pressCover
    const packId = pressPack
    runningJob = job
    try {
      // The queue's tagged file as it is: no second download, and no network needed.
      const saved = await queueSavedFile(sample.id)
      if (saved !== null) return await handOut(saved, coverUrl, packId, shown)

      const { data, error } = await apiClient.GET('/api/v1/samples/{sample_id}/download', {
        params: { path: { sample_id: sample.id } },
      })
      if (error !== undefined || !data?.download_url) return
      const url = data.download_url
      const filename = dragFileName(sample)
      const tags = sampleDownloadItem(sample)
      const adapter = await getFileAdapter()
      const folder = downloads.downloadFolder
      if (folder) {
        const packFolder = `${folder}/${packFolderName(sample)}`
        await adapter.createDir(packFolder)
        const path = await adapter.saveFile(url, filename, packFolder)
        if (path !== null) {
          await tagSavedFile(path, tags)
          return await handOut(path, coverUrl, packId, shown)
        }
      }
      const path = await adapter.saveFile(url, filename)
      if (path !== null) await tagSavedFile(path, tags)
    } catch (cause) {
      console.error('[drag] drag job failed:', cause)
    } finally {
      // However the job ended, its ghost does not stay behind.
      removeDragGhost(shown)
      if (runningJob === job) runningJob = null
    }
  }

  function onPointerDown(event: PointerEvent): void {
    if (!isDesktop || event.button !== 0 || runningJob !== null) return
    if (!options.isDownloaded()) {
      cancelHold()
      const sampleId = options.sample().id
      holdTimer = setTimeout(() => {
        holdTimer = undefined
        samples.showDragRequiresDownloadDialog(sampleId)
      }, DRAG_HOLD_MS)
      return
    }
    pressStart = { x: event.clientX, y: event.clientY }
    pressRow = event.currentTarget instanceof Element ? event.currentTarget : null
    dragging.value = false
    clearHint()
    const pack = options.sample().sample_pack
    pressCover = pack?.cover_url ?? null
    pressPack = pack?.id ?? null
    // The press follows the pointer wherever it goes: the first move the page sees may already be
    // over the row above (a press near the edge, or a busy page). A release anywhere ends it, also
    // one outside the row before any drag began.
    document.addEventListener('pointermove', onPointerMove)
    document.addEventListener('pointerup', onPointerUp)
  }

  function forgetPress(): void {
    pressStart = null
    pressRow = null
    document.removeEventListener('pointermove', onPointerMove)
    document.removeEventListener('pointerup', onPointerUp)
  }

  function onPointerMove(event: PointerEvent): void {
    if (pressStart === null || !options.isDownloaded()) return
    // The release went unseen (outside the window, or to another element): the press is over.
    if ((event.buttons & 1) === 0) return onPointerUp()
    if (dragging.value) {
      event.preventDefault()
      moveDragGhost(event.clientX, event.clientY)
      return
    }
    if (Math.hypot(event.clientX - pressStart.x, event.clientY - pressStart.y) < DRAG_THRESHOLD_PX) return
    dragging.value = true
    event.preventDefault()
    setPageSelection(false)
    shownGhost = showDragGhost(event.clientX, event.clientY, pressCover)
    // The pointer's events go to the row until the release, wherever the ghost is taken.
    if (pressRow !== null) {
      try {
        pressRow.setPointerCapture(event.pointerId)
      } catch {
        // A pointer that is no longer active cannot be captured; the release still ends the drag.
      }
    }
    void runDragJob(shownGhost)
  }

  function onPointerUp(): void {
    cancelHold()
    forgetPress()
    if (dragging.value) {
      // The click of this release reaches the row after the release itself.
      releasing.value = true
      setTimeout(() => (releasing.value = false), 0)
    }
    dragging.value = false
    runningJob = null
    removeDragGhost(shownGhost)
    shownGhost = undefined
    if (selectionOff) setPageSelection(true)
  }

  // The row's own drag replaces the web view's drag of its cover image or its links, on every
  // part of the row.
  function onDragStart(event: DragEvent): void {
    if (isDesktop) event.preventDefault()
  }

  onScopeDispose(() => {
    cancelHold()
    clearTimeout(hintTimer)
    forgetPress()
    // A row that leaves the page in the middle of a drag takes its ghost along.
    removeDragGhost(shownGhost)
    if (selectionOff) setPageSelection(true)
  })

  return {
    /** The threshold was crossed and the pointer not yet released (or its click not yet passed). */
    isDragging: computed(() => dragging.value || releasing.value),
    /** The grabbing cursor: from the threshold to the release. */
    isGrabbing: computed(() => dragging.value),
    hint,
    onPointerDown,
    onPointerMove,
    onPointerUp,
    onDragStart,
  }
}
