// Drag-out from a sample row in the desktop shell, with real pointer events and canvas in
// Chromium, against a fake shell and a stubbed service.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import type { VueWrapper } from '@vue/test-utils'
import { nextTick } from 'vue'
import { createFakeDragShell, FAKE_CACHE, type FakeDragShell } from '@/platform/drag.fake-bridge'
import { FAKE_DOWNLOADS } from '@/platform/file-adapter.fake-bridge'
import { useDockPlayerStore } from '@/stores/dock-player'
import { useDownloadStore } from '@/stores/download'
import { useSampleStore } from '@/stores/sample'
import type { SampleRecord } from '@/types/records'
import Asset from './Asset.vue'
import { DRAG_HINT, DRAG_HINT_MS, DRAG_HOLD_MS, INVISIBLE_DRAG_ICON_PNG } from './drag-out'
import { freshHarness, mountWith, queueItem, sample, settle } from './test-harness'

const shell = vi.hoisted(() => ({ current: null as FakeDragShell | null }))
vi.mock('@/platform/bridge', () => ({
  isDesktop: true,
  invoke: (cmd: string, args?: Record<string, unknown>) => shell.current!.bridge.invoke(cmd, args),
}))

const FOLDER = '/home/user/Samples'
const FILE_URL = 'http://files.test/a.wav'
const COVER_URL = 'http://files.test/cover.png'

let wrapper: VueWrapper | undefined
let fetched: string[]
let coverResponse: () => Promise<Response>

/** A 10 × 10 opaque red PNG. */
async function redPng(): Promise<Uint8Array> {
  const canvas = new OffscreenCanvas(10, 10)
  const context = canvas.getContext('2d')!
  context.fillStyle = '#ff0000'
  context.fillRect(0, 0, 10, 10)
  return new Uint8Array(await (await canvas.convertToBlob({ type: 'image/png' })).arrayBuffer())
}

/** The RGBA pixel of a PNG at (x, y), and the image's size. */
async function pixel(png: Uint8Array, x: number, y: number) {
  const image = await createImageBitmap(new Blob([png as BlobPart]))
  const canvas = new OffscreenCanvas(image.width, image.height)
  const context = canvas.getContext('2d')!
  context.drawImage(image, 0, 0)
  return { size: [image.width, image.height], rgba: Array.from(context.getImageData(x, y, 1, 1).data) }
}

function serve(downloadAnswer: () => Response = () => Response.json({ download_url: FILE_URL })) {
  vi.stubGlobal('fetch', async (input: Request | string) => {
    const url = typeof input === 'string' ? input : input.url
    fetched.push(url)
    if (url.endsWith('/download')) return downloadAnswer()
    if (url === FILE_URL) return new Response('RIFF-sample-bytes')
    if (url === COVER_URL) return coverResponse()
    return new Response('missing', { status: 404 })
  })
}

/**
 * The row of a sample, downloaded unless told otherwise. The queue's file was there when the row
 * was shown, and is gone by the time of the press unless the test puts it back: a drag then saves
 * a copy of its own.
 */
async function mountRow(record: SampleRecord, options: { downloaded?: boolean; folder?: string | null } = {}) {
  const harness = freshHarness()
  const downloads = useDownloadStore()
  const downloaded = options.downloaded !== false
  const entry = queueItem('done')
  const files = shell.current!.files
  const kept = files.get(entry.savedPath!)
  files.set(entry.savedPath!, kept ?? new Uint8Array())
  downloads.queue = downloaded ? [entry] : []
  downloads.downloadFolder = options.folder === undefined ? FOLDER : options.folder
  wrapper = mountWith(Asset, { asset: record, viewType: 'desktop' }, harness) as VueWrapper
  if (downloaded) {
    // Joins the row's own look at the disk and waits for its answer.
    await downloads.checkSavedFiles(downloads.queue)
    expect(calls('plugin:fs|exists')).toEqual([{ path: entry.savedPath }])
    expect(downloads.isOnDisk(downloads.queue[0]!)).toBe(true)
  }
  if (kept) files.set(entry.savedPath!, kept)
  else files.delete(entry.savedPath!)
  return wrapper.element as HTMLElement
}

function pointer(target: EventTarget, type: 'pointerdown' | 'pointermove' | 'pointerup', x: number, y: number, button = 0) {
  const event = new PointerEvent(type, {
    bubbles: true,
    cancelable: true,
    clientX: x,
    clientY: y,
    button,
    buttons: type === 'pointerup' ? 0 : 1 << button,
    pointerId: 1,
    pointerType: 'mouse',
    isPrimary: true,
  })
  target.dispatchEvent(event)
  return event
}

/** Presses at (100, 100) and moves `distance` px along a diagonal of 3:4. */
function pressAndMove(row: HTMLElement, distance: number) {
  pointer(row, 'pointerdown', 100, 100)
  return pointer(row, 'pointermove', 100 + (distance * 3) / 5, 100 + (distance * 4) / 5)
}

const ghost = () => document.querySelector<HTMLElement>('[data-drag-ghost]')
const hint = (row: HTMLElement) => row.querySelector('[data-testid="drag-hint"]')?.textContent ?? null
const dragged = (index: number) => shell.current!.drags[index]!
const calls = (cmd: string) => shell.current!.calls.filter((call) => call.cmd === cmd).map((call) => call.args)

beforeEach(() => {
  localStorage.clear()
  fetched = []
  shell.current = createFakeDragShell()
  coverResponse = async () => new Response(new Blob([(await redPng()) as BlobPart]))
  serve()
})

afterEach(() => {
  pointer(document, 'pointerup', 0, 0)
  wrapper?.unmount()
  wrapper = undefined
  vi.useRealTimers()
  vi.unstubAllGlobals()
  vi.restoreAllMocks()
})

describe('pressing a downloaded row', () => {
  it.each([
    // 7 px on a slant, more than 8 along the axes together.
    { name: '7 px', dx: 4.2, dy: 5.6, button: 0, drags: false },
    { name: '8 px', dx: 8, dy: 0, button: 0, drags: true },
    { name: '8 px with the secondary button', dx: 8, dy: 0, button: 2, drags: false },
    // Pressed near the top edge: the first move the page sees is over the row above.
    { name: '8 px up, over another row already', dx: 0, dy: -8, button: 0, drags: true, elsewhere: true },
  ])('moving $name after the press: drag $drags', async ({ dx, dy, button, drags, elsewhere }) => {
    // The job waits for its download answer until the drag's start has been looked at: the native
    // drag it hands over to takes the ghost away, at whatever moment the job gets there.
    let answer: (() => void) | undefined
    serve(() => new Promise<Response>((resolve) => (answer = () => resolve(Response.json({ download_url: FILE_URL })))) as never)
    const row = await mountRow(sample('a'))
    const above = document.body.appendChild(document.createElement('div'))
    pointer(row, 'pointerdown', 100, 100, button)
    const move = pointer(elsewhere ? above : row, 'pointermove', 100 + dx, 100 + dy, button)
    above.remove()
    await settle()
    expect(move.defaultPrevented).toBe(drags)
    expect(ghost() !== null).toBe(drags)
    expect(row.classList.contains('cursor-grabbing')).toBe(drags)
    expect(document.body.style.userSelect).toBe(drags ? 'none' : '')
    if (!drags) {
      await settle(50)
      expect(fetched).toEqual([])
      return
    }
    await vi.waitFor(() => expect(answer).toBeDefined())
    answer!()
    await vi.waitFor(() => expect(shell.current!.drags).toHaveLength(1))
    expect(dragged(0)).toEqual({
      files: [`${FOLDER}/Pack One/Sample_a.wav`],
      icon: `${FAKE_CACHE}/invisible-drag-icon.png`,
      options: {},
    })
    expect(shell.current!.files.get(`${FAKE_CACHE}/invisible-drag-icon.png`)).toEqual(INVISIBLE_DRAG_ICON_PNG)
    expect(ghost()).toBeNull()
  })

  it('keeps a transparent 1 × 1 PNG as the icon of a pack without a cover', async () => {
    expect(await pixel(INVISIBLE_DRAG_ICON_PNG, 0, 0)).toEqual({ size: [1, 1], rgba: [0, 0, 0, 0] })
  })

  it('shows the ghost centred on the pointer with the cover, and moves it', async () => {
    const row = await mountRow(sample('a', { sample_pack: { id: 'p1', title: 'Pack One', cover_url: COVER_URL } }))
    pressAndMove(row, 10)
    const shown = ghost()!
    expect([shown.style.left, shown.style.top]).toEqual(['70px', '72px'])
    expect(shown.querySelector('img')!.getAttribute('src')).toBe(COVER_URL)
    const move = pointer(row, 'pointermove', 300, 200)
    expect(move.defaultPrevented).toBe(true)
    expect([shown.style.left, shown.style.top]).toEqual(['264px', '164px'])
    pointer(document.body, 'pointerup', 300, 200)
    expect(ghost()).toBeNull()
    expect(document.body.style.userSelect).toBe('')
    expect(row.classList.contains('cursor-grabbing')).toBe(false)
    // The job outlives the release.
    await vi.waitFor(() => expect(shell.current!.drags).toHaveLength(1))
  })

  it('does not play on the click that ends a drag, and plays on the next click', async () => {
    const row = await mountRow(sample('a', { stream_url: 'http://files.test/a.mp3' }))
    const dock = useDockPlayerStore()
    const play = vi.spyOn(dock, 'switchToSample').mockResolvedValue(undefined as never)
    vi.spyOn(dock, 'togglePlay').mockResolvedValue(undefined as never)
    pressAndMove(row, 20)
    pointer(row, 'pointerup', 112, 116)
    row.click()
    await settle(150)
    expect(play).not.toHaveBeenCalled()
    row.click()
    await vi.waitFor(() => expect(play).toHaveBeenCalledTimes(1))
    await vi.waitFor(() => expect(shell.current!.drags).toHaveLength(1))
  })

  it('ignores a new press while its drag job runs, until the pointer is released', async () => {
    const answers: ((response: Response) => void)[] = []
    serve(() => new Promise<Response>((resolve) => answers.push(resolve)) as never)
    const row = await mountRow(sample('a'))
    pressAndMove(row, 10)
    await vi.waitFor(() => expect(fetched).toHaveLength(1))
    pointer(row, 'pointerdown', 100, 100)
    pointer(row, 'pointermove', 120, 100)
    await settle(20)
    expect(fetched).toHaveLength(1)
    pointer(document.body, 'pointerup', 120, 100)
    pressAndMove(row, 10)
    await vi.waitFor(() => expect(fetched).toHaveLength(2))
    for (const answer of answers) answer(Response.json({ download_url: FILE_URL }))
    await vi.waitFor(() => expect(shell.current!.drags).toHaveLength(2))
  })
})

describe('a press that is over', () => {
  /** A pointer move over the row with no button held. */
  function hover(row: HTMLElement, x: number, y: number) {
    const event = new PointerEvent('pointermove', { bubbles: true, cancelable: true, clientX: x, clientY: y, buttons: 0, pointerId: 1, isPrimary: true })
    row.dispatchEvent(event)
    return event
  }

  it.each([
    { name: 'released outside the row after a short move', release: true },
    { name: 'released where the page did not see it', release: false },
  ])('starts no drag on the next hover when $name', async ({ release }) => {
    const row = await mountRow(sample('a'))
    pointer(row, 'pointerdown', 100, 100)
    pointer(row, 'pointermove', 104, 103)
    if (release) pointer(document.body, 'pointerup', 104, 120)
    const move = hover(row, 140, 100)
    // A later move with the button held again does not bring the old press back.
    pointer(row, 'pointermove', 160, 100)
    await settle(50)
    expect(move.defaultPrevented).toBe(false)
    expect(ghost()).toBeNull()
    expect(document.body.style.userSelect).toBe('')
    expect(fetched).toEqual([])
    expect(shell.current!.drags).toEqual([])
  })

  it('takes its ghost along when the row leaves the page in the middle of a drag', async () => {
    serve(() => new Promise<Response>(() => {}) as never)
    const row = await mountRow(sample('a'))
    pressAndMove(row, 10)
    expect(ghost()).not.toBeNull()
    wrapper!.unmount()
    wrapper = undefined
    expect(ghost()).toBeNull()
    expect(document.body.style.userSelect).toBe('')
  })

  it.each([true, false])('the row is the drag handle over its pictures too (downloaded %s)', async (downloaded) => {
    const row = await mountRow(sample('a', { sample_pack: { id: 'p1', title: 'Pack One', cover_url: COVER_URL } }), { downloaded })
    const picture = row.querySelector('img')!
    expect(picture.draggable).toBe(false)
    const start = new DragEvent('dragstart', { bubbles: true, cancelable: true })
    picture.dispatchEvent(start)
    expect(start.defaultPrevented).toBe(true)
  })
})

describe('pressing a row not downloaded yet', () => {
  it.each([
    { held: DRAG_HOLD_MS - 1, opens: false },
    { held: DRAG_HOLD_MS, opens: true },
  ])('released after $held ms: dialog $opens', async ({ held, opens }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const row = await mountRow(sample('a'), { downloaded: false })
    pointer(row, 'pointerdown', 100, 100)
    pointer(row, 'pointermove', 150, 100)
    expect(ghost()).toBeNull()
    vi.advanceTimersByTime(held)
    pointer(row, 'pointerup', 150, 100)
    vi.advanceTimersByTime(DRAG_HOLD_MS)
    const samples = useSampleStore()
    expect(samples.showDragRequiresDownload).toBe(opens)
    expect(samples.pendingDragSampleId).toBe(opens ? 'a' : null)
    expect(fetched).toEqual([])
  })

  it('cancels the hold when the row goes away', async () => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    const row = await mountRow(sample('a'), { downloaded: false })
    pointer(row, 'pointerdown', 100, 100)
    wrapper!.unmount()
    wrapper = undefined
    vi.advanceTimersByTime(DRAG_HOLD_MS)
    expect(useSampleStore().showDragRequiresDownload).toBe(false)
  })
})

describe('the drag job', () => {
  it.each([
    { name: 'a pack titled A/B: C', pack: { id: 'p1', title: 'A/B: C', cover_url: null }, folder: `${FOLDER}/A_B_ C` },
    { name: 'no pack', pack: null, folder: `${FOLDER}/tarvel` },
    { name: 'a pack titled by unsafe characters and blanks', pack: { id: 'p1', title: ' ', cover_url: null }, folder: `${FOLDER}/tarvel-pack` },
  ])('saves a sample of $name into $folder', async ({ pack, folder }) => {
    const row = await mountRow(sample('a', { title: 'Kick?', sample_pack: pack }))
    pressAndMove(row, 10)
    await vi.waitFor(() => expect(shell.current!.drags).toHaveLength(1))
    expect(calls('plugin:fs|mkdir')[0]).toEqual({ path: folder, options: { recursive: true } })
    expect(calls('download_file')).toEqual([{ url: FILE_URL, filename: 'Kick_.wav', destFolder: folder }])
    expect(dragged(0).files).toEqual([`${folder}/Kick_.wav`])
    expect(dragged(0).icon).toBe(`${FAKE_CACHE}/invisible-drag-icon.png`)
  })

  it.each([
    // One rule for every saved file: the name the queue gives, with the extension of the audio.
    { name: 'the record names its file otherwise', extra: { filename: 'own name.aif', file_path: 'samples/a.mp3' }, saved: 'Sample_a.mp3' },
    { name: 'an MP3 without a file name', extra: { title: 'Kick?', file_path: 'samples/a.mp3' }, saved: 'Kick_.mp3' },
  ])('names the saved file when $name', async ({ extra, saved }) => {
    const row = await mountRow(sample('a', extra))
    pressAndMove(row, 10)
    await vi.waitFor(() => expect(shell.current!.drags).toHaveLength(1))
    expect(dragged(0).files).toEqual([`${FOLDER}/Pack One/${saved}`])
  })

  it('makes the icon from the cover once per pack and reuses both files on the next drag', async () => {
    const record = sample('a', { sample_pack: { id: 'p1', title: 'Pack One', cover_url: COVER_URL } })
    const row = await mountRow(record)
    pressAndMove(row, 10)
    await vi.waitFor(() => expect(shell.current!.drags).toHaveLength(1))
    pointer(document.body, 'pointerup', 0, 0)
    expect(dragged(0).icon).toBe(`${FAKE_CACHE}/p1.png`)
    expect(shell.current!.files.get(`${FAKE_CACHE}/cover_p1.png`)).toEqual(await redPng())
    const icon = shell.current!.files.get(`${FAKE_CACHE}/p1.png`)!
    expect(await pixel(icon, 96, 32)).toEqual({ size: [128, 160], rgba: [255, 0, 0, 255] })
    for (const [x, y] of [[32, 32], [96, 100], [63, 0]] as const) expect((await pixel(icon, x, y)).rgba[3]).toBe(0)

    const writes = calls('plugin:fs|write_file').length
    pressAndMove(row, 10)
    await vi.waitFor(() => expect(shell.current!.drags).toHaveLength(2))
    expect(dragged(1).icon).toBe(`${FAKE_CACHE}/p1.png`)
    expect(fetched.filter((url) => url === COVER_URL)).toHaveLength(1)
    expect(calls('plugin:fs|write_file')).toHaveLength(writes)
    // The file itself is fetched again at every drag.
    expect(calls('download_file')).toHaveLength(2)
  })

  it('keeps the cache files of a pack id with separators inside the cache folder', async () => {
    const row = await mountRow(sample('a', { sample_pack: { id: '../../.profile', title: 'Pack One', cover_url: COVER_URL } }))
    pressAndMove(row, 10)
    await vi.waitFor(() => expect(shell.current!.drags).toHaveLength(1))
    const written = calls('plugin:fs|write_file').map((args) => String(args.path))
    expect(written).toEqual([`${FAKE_CACHE}/cover_.._.._.profile.png`, `${FAKE_CACHE}/.._.._.profile.png`])
  })

  it('drags with the invisible icon when the cover cannot be fetched', async () => {
    coverResponse = async () => new Response('gone', { status: 404 })
    const row = await mountRow(sample('a', { sample_pack: { id: 'p1', title: 'Pack One', cover_url: COVER_URL } }))
    pressAndMove(row, 10)
    await vi.waitFor(() => expect(shell.current!.drags).toHaveLength(1))
    expect(dragged(0).icon).toBe(`${FAKE_CACHE}/invisible-drag-icon.png`)
    expect(shell.current!.files.has(`${FAKE_CACHE}/cover_p1.png`)).toBe(false)
  })

  it.each([
    { name: 'the drag-out service refuses', cover: false, failing: { 'plugin:drag|start_drag': 'plugin:drag|start_drag failed: no window' } },
    { name: 'the cover is no image', cover: true, failing: {} },
    { name: 'showing the file fails too', cover: false, failing: { 'plugin:drag|start_drag': 'no drag', reveal_in_folder: 'explorer failed: gone' } },
  ])('shows the file in its folder with the hint for 3 s when $name', async ({ cover, failing }) => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] })
    vi.spyOn(console, 'error').mockImplementation(() => {})
    shell.current = createFakeDragShell({ failing: failing as Record<string, string> })
    coverResponse = async () => new Response('not an image')
    const pack = cover ? { id: 'p1', title: 'Pack One', cover_url: COVER_URL } : { id: 'p1', title: 'Pack One', cover_url: null }
    const row = await mountRow(sample('a', { sample_pack: pack }))
    pressAndMove(row, 10)
    await vi.waitFor(() => expect(hint(row)).toBe(DRAG_HINT))
    expect(calls('reveal_in_folder')).toEqual([{ path: `${FOLDER}/Pack One/Sample_a.wav` }])
    expect(shell.current.drags).toEqual([])
    expect(console.error).toHaveBeenCalledWith('[drag] startDrag failed:', expect.anything())
    vi.advanceTimersByTime(DRAG_HINT_MS - 100)
    await nextTick()
    expect(hint(row)).toBe(DRAG_HINT)
    vi.advanceTimersByTime(100)
    await vi.waitFor(() => expect(hint(row)).toBeNull())
  })

  it.each([
    { name: 'no download folder is set', folder: null, saveFails: false },
    { name: 'saving into the pack folder fails', folder: FOLDER, saveFails: true },
  ])('saves into the Downloads folder and starts no drag when $name', async ({ folder, saveFails }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    const base = createFakeDragShell()
    if (saveFails) {
      // Only the save into the pack folder fails.
      const invoke = base.bridge.invoke
      base.bridge.invoke = async (cmd, args = {}) => {
        if (cmd === 'download_file' && args.destFolder) {
          base.calls.push({ cmd, args })
          throw 'write failed: disk full'
        }
        return invoke(cmd, args)
      }
    }
    shell.current = base
    const row = await mountRow(sample('a'), { folder })
    pressAndMove(row, 10)
    await vi.waitFor(() => expect(base.files.has(`${FAKE_DOWNLOADS}/Sample_a.wav`)).toBe(true))
    await settle(20)
    expect(calls('download_file').at(-1)).toEqual({ url: FILE_URL, filename: 'Sample_a.wav', destFolder: null })
    expect(base.drags).toEqual([])
    expect(calls('reveal_in_folder')).toEqual([])
    expect(ghost()).toBeNull()
  })

  it('hands out the file the queue saved, as it is, without asking the service', async () => {
    const saved = queueItem('done').savedPath!
    shell.current!.files.set(saved, new TextEncoder().encode('tagged bytes'))
    serve(() => {
      throw new TypeError('Failed to fetch')
    })
    const row = await mountRow(sample('a'))
    pressAndMove(row, 10)
    await vi.waitFor(() => expect(shell.current!.drags).toHaveLength(1))
    expect(dragged(0).files).toEqual([saved])
    expect(fetched.filter((url) => url.endsWith('/download'))).toEqual([])
    expect(calls('download_file')).toEqual([])
    expect(calls('write_audio_metadata')).toEqual([])
    expect(shell.current!.text(saved)).toBe('tagged bytes')
  })

  it('tags the copy it saves, when the queue\'s file is gone, before handing it out', async () => {
    const row = await mountRow(sample('a', { title: 'Kick', file_path: 'samples/a.flac' }))
    pressAndMove(row, 10)
    await vi.waitFor(() => expect(shell.current!.drags).toHaveLength(1))
    const path = `${FOLDER}/Pack One/Kick.flac`
    expect(dragged(0).files).toEqual([path])
    expect(shell.current!.tags.get(path)).toEqual({ title: 'Kick', artist: 'Pack One', sampleId: 'a' })
    const order = shell.current!.calls.map((call) => call.cmd)
    expect(order.indexOf('write_audio_metadata')).toBeLessThan(order.indexOf('plugin:drag|start_drag'))
  })

  it.each([
    { name: 'the service refuses the download', failing: {}, refused: true },
    { name: 'the pack folder cannot be created', failing: { 'plugin:fs|mkdir': 'plugin:fs|mkdir not allowed: outside' }, refused: false },
  ])('saves nothing and drags nothing when $name', async ({ failing, refused }) => {
    vi.spyOn(console, 'error').mockImplementation(() => {})
    shell.current = createFakeDragShell({ failing: failing as Record<string, string> })
    if (refused) serve(() => Response.json({ detail: { reason: 'telegram_required' } }, { status: 403 }))
    const row = await mountRow(sample('a'))
    pressAndMove(row, 10)
    await vi.waitFor(() => expect(fetched.some((url) => url.endsWith('/download'))).toBe(true))
    // The pointer is still held: the job's end alone takes the ghost away.
    await vi.waitFor(() => expect(ghost()).toBeNull())
    expect(calls('download_file')).toEqual([])
    expect(shell.current.drags).toEqual([])
    expect(calls('reveal_in_folder')).toEqual([])
  })
})
