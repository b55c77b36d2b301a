import { computed, onScopeDispose, reactive, ref, toRaw, watch } from 'vue'
import { defineStore } from 'pinia'
import { useStorage } from '@vueuse/core'
import { apiClient } from '@/api'
import { settings } from '@/config'
import { invoke, isDesktop } from '@/platform/bridge'
import { gateMessage } from '@/components/download/gate'
import { getFileAdapter, pathExists, SAVE_FAILED, SaveFailure, type FileAdapter } from '@/platform/file-adapter'
import { downloadRefusalOf, useSampleStore } from './sample'

export { SAVE_FAILED }

export type DownloadStatus = 'queued' | 'downloading' | 'done' | 'error'
export type PackDownloadStatus = 'none' | 'done' | 'downloading' | 'queued' | 'partial'

/** One entry of the download queue; stored whole as plain JSON. */
export interface DownloadItem {
  /** The caller's key, pack id + "-" + sample id; a sample downloaded again has a second entry with it. */
  id: string
  sampleId: string
  /** "unknown" for a sample without a pack. */
  packId: string
  /** Names the pack folder and goes into readme.txt and the file's artist tag. */
  packTitle: string
  title: string
  filename: string
  status: DownloadStatus
  /** 0, or 100 once done. */
  progress: number
  /** Milliseconds since the epoch. */
  addedAt: number
  error?: string
  savedPath?: string
}

/** What a caller hands to `enqueue`. */
export type NewDownloadItem = Omit<DownloadItem, 'status' | 'progress' | 'addedAt'>

export const CONCURRENCY = 3
export const DOWNLOAD_FOLDER_KEY = 'tarvel_download_folder'
export const QUEUE_PERSIST_KEY = 'tarvel_download_queue'
// The history grows without end and the engine takes seconds to store a long text, so the list is
// stored in parts: QUEUE_PERSIST_KEY holds the newest entries, and each full part of older ones,
// counted from the oldest, has a key of its own. A change rewrites the parts it touches.
export const QUEUE_PART_SIZE = 250
export const queuePartKey = (part: number) => `${QUEUE_PERSIST_KEY}.${part}`
export const STORE_DELAY_MS = 250
// How many of the next queued entries have their download address asked for while the transfers
// run, and how long such an address is used: it is signed for a limited time.
export const ADDRESSES_AHEAD = CONCURRENCY
export const ADDRESS_FRESH_MS = 60_000

export const LINK_FAILED = 'Не удалось получить ссылку'
export const NO_FOLDER = 'Папка для скачивания не выбрана'
// What failed, in words, where a step fails by an exception: the engine's own texts (such as
// "TypeError: Failed to fetch") mean nothing to a user. The cause itself goes to the console.
export const NO_ANSWER = 'Нет связи с сервером'
export const PICKER_FAILED = 'Не удалось открыть выбор папки'
export const SAVER_FAILED = 'Не удалось подготовить сохранение файла'
export const packFolderFailed = (folder: string) => `Не удалось создать папку ${folder}`

// The nine characters Windows refuses in a name, and every control character.
// eslint-disable-next-line no-control-regex
const UNSAFE_NAME_CHARS = /[/\\:*?"<>|\u0000-\u001f\u007f]/g
// Device names Windows keeps for itself, also with an extension after them.
const DEVICE_NAME = /^(con|prn|aux|nul|com[1-9]|lpt[1-9])(?=\.|$)/i

/** Each character that no file system takes in a name becomes "_"; blanks at both ends go. */
export function replaceUnsafeNameChars(text: string): string {
  return text.replace(UNSAFE_NAME_CHARS, '_').trim()
}

/**
 * A name that stays one entry inside its folder on every platform: unsafe characters replaced,
 * trailing dots and blanks dropped (so "." and ".." leave nothing), a device name given a "_".
 * Empty when nothing is left.
 */
export function safeNamePart(text: string): string {
  return replaceUnsafeNameChars(text)
    .replace(/[.\s]+$/, '')
    .replace(DEVICE_NAME, '$1_')
}

/** The pack folder's name. */
export function sanitizePackTitle(title: string): string {
  return safeNamePart(title) || 'tarvel-pack'
}

/** readme.txt of a pack folder, written on `date`. */
export function packReadmeText(packTitle: string, date: Date): string {
  return [
    `Сэмплы скачаны с TARVEL — ${settings.site_url}`,
    `Пак: ${packTitle}`,
    `Дата: ${date.toISOString().slice(0, 10)}`,
  ]
    .map((line) => `${line}\n`)
    .join('')
}

/**
 * Writes the sample's title, its pack's title as the artist and its id into the saved file. A
 * failure is only logged: the file is there all the same.
 */
export async function tagSavedFile(path: string, item: Pick<NewDownloadItem, 'title' | 'packTitle' | 'sampleId'>): Promise<void> {
  try {
    await invoke('write_audio_metadata', { filePath: path, title: item.title, artist: item.packTitle, sampleId: item.sampleId })
  } catch (cause) {
    console.warn('[download] write_audio_metadata failed:', cause)
  }
}

/** The folder a saved file lies in, whichever separator its path uses. */
export function parentFolder(path: string): string {
  const end = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return end > 0 ? path.slice(0, end) : path
}

/** The file names a file may take in its folder, in order: "Kick.wav", "Kick (2).wav", "Kick (3).wav"… */
export function numberedName(filename: string, number: number): string {
  if (number === 1) return filename
  const dot = filename.lastIndexOf('.')
  return dot > 0 ? `${filename.slice(0, dot)} (${number})${filename.slice(dot)}` : `${filename} (${number})`
}

/** A file's name and folder as compared: some file systems tell no case apart. */
function pathParts(path: string): { path: string; folder: string; name: string } {
  const end = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'))
  return { path, folder: path.slice(0, Math.max(end, 0)).toLowerCase(), name: path.slice(end + 1).toLowerCase() }
}

function isActive(item: DownloadItem): boolean {
  return item.status === 'queued' || item.status === 'downloading'
}

/** The fields an entry was queued with, to queue its sample again. */
function queuedFields({ id, sampleId, packId, packTitle, title, filename }: DownloadItem): NewDownloadItem {
  return { id, sampleId, packId, packTitle, title, filename }
}

// An entry that was downloading when the page went away starts over.
function loadPersistedQueue(): DownloadItem[] {
  try {
    const text = localStorage.getItem(QUEUE_PERSIST_KEY)
    if (text === null) return []
    const stored: unknown = JSON.parse(text)
    if (!Array.isArray(stored)) return []
    const older: unknown[][] = []
    for (let part = 0; ; part++) {
      const partText = localStorage.getItem(queuePartKey(part))
      if (partText === null) break
      const entries: unknown = JSON.parse(partText)
      if (!Array.isArray(entries)) return []
      older.unshift(entries)
    }
    return [stored, ...older].flat().map((entry: unknown) => {
      if (typeof entry !== 'object' || entry === null || Array.isArray(entry)) throw new TypeError('not a queue entry')
      const item = entry as DownloadItem
      return item.status === 'downloading' ? { ...item, status: 'queued' as const, progress: 0 } : { ...item }
    })
  } catch {
    return []
  }
}

export const useDownloadStore = defineStore('download', () => {
  const queue = ref<DownloadItem[]>(loadPersistedQueue())
  const downloadFolder = useStorage<string | null>(DOWNLOAD_FOLDER_KEY, null)

  // The history of finished entries grows without end, so nothing that runs at each change of an
  // entry walks the list through its reactive proxies: the list is read raw, and indexed by
  // sample and by pack whenever entries come or go; only the entries still under way are
  // followed field by field. A finished entry is queued again only by `retryEntry`, which says so.
  const rawEntries = computed(() => {
    void queue.value.length
    return toRaw(queue.value).map((entry) => toRaw(entry))
  })
  const rawQueue = () => rawEntries.value
  const requeued = ref(0)
  const indexes = computed(() => {
    void queue.value.length
    const bySample = new Map<string, DownloadItem[]>()
    const byPack = new Map<string, DownloadItem[]>()
    for (const entry of rawQueue()) {
      const ofSample = bySample.get(entry.sampleId)
      if (ofSample) ofSample.push(entry)
      else bySample.set(entry.sampleId, [entry])
      const ofPack = byPack.get(entry.packId)
      if (ofPack) ofPack.push(entry)
      else byPack.set(entry.packId, [entry])
    }
    return { bySample, byPack }
  })
  /** The entries under way, in list order, followed by their status. */
  const liveItems = computed(() => {
    void requeued.value
    void indexes.value
    return rawQueue()
      .filter(isActive)
      .map((entry) => reactive(entry) as DownloadItem)
      .filter(isActive)
  })
  /** The sample's entries, newest first. */
  const entriesOfSample = (sampleId: string): DownloadItem[] => (indexes.value.bySample.get(sampleId) ?? []).map((entry) => reactive(entry) as DownloadItem)
  /** The pack's entries, newest first. */
  const entriesOfPack = (packId: string): DownloadItem[] => (indexes.value.byPack.get(packId) ?? []).map((entry) => reactive(entry) as DownloadItem)

  const activeCount = computed(() => liveItems.value.length)
  const hasActive = computed(() => activeCount.value > 0)
  const queuedItems = computed(() => liveItems.value.filter((item) => item.status === 'queued'))

  /** The folder of a file that no file manager could show; the notice is on show while it is set. */
  const revealFailedFolder = ref<string | null>(null)
  /** A finished entry whose file was not there to show; the notice is on show while it is set. */
  const missingFileEntry = ref<DownloadItem | null>(null)

  // Saved files that the disk no longer has (deleted or moved by the user), by path, as the last
  // look at the disk found them. A finished entry whose file is gone counts as not downloaded.
  const missingFiles = ref(new Set<string>())
  // How often each path was saved in this page's life: a look begun before a save says nothing
  // about the file that the save wrote.
  const saves = new Map<string, number>()

  // Pack folders made in this page's life, each with its readme.txt, by path. A folder is made
  // once for all the entries that save into it (the native download makes it again if it went
  // meanwhile); one that could not be made is tried again by the next entry.
  const packFolders = new Map<string, Promise<void>>()
  // Each saved entry's folder and name as compared, while its saved path stays.
  const savedParts = new WeakMap<DownloadItem, ReturnType<typeof pathParts>>()
  // The names the transfers under way have taken, by their path in lower case, with their sample.
  const namesTaken = new Map<string, string>()
  // The entries that start while no folder is stored share one open picker.
  let folderChoice: Promise<string | null> | null = null

  // Set when the page goes away (reload, window closed, program quitting). Downloads cut off then
  // fail only in this dying page: the stored queue stays as it was, so they resume at the next start.
  let leaving = false

  // Entries that failed because the page's own request got no answer. The program's end cuts the
  // page's connections before the page hears that it goes away, and such a failure may then be
  // the end's own: these entries are stored as still queued, so that whatever the moment of the
  // end, they resume at the next start (after a real loss of connection they are tried again).
  const unanswered = new WeakSet<DownloadItem>()
  const storedForm = (item: DownloadItem): DownloadItem => {
    if (!unanswered.has(toRaw(item)) || item.status !== 'error') return item
    const { error: _error, ...rest } = item
    return { ...rest, status: 'queued', progress: 0 }
  }

  // Each entry's stored text, kept while the fields that change stay as they were: a long
  // history is stored by joining texts instead of serialising every entry anew.
  type Kept = Pick<DownloadItem, 'status' | 'progress' | 'error' | 'savedPath'> & { unanswered: boolean; text: string }
  const texts = new WeakMap<DownloadItem, Kept>()
  const entryText = (entry: DownloadItem): string => {
    const kept = texts.get(entry)
    const waiting = unanswered.has(entry)
    if (kept && kept.status === entry.status && kept.progress === entry.progress && kept.error === entry.error && kept.savedPath === entry.savedPath && kept.unanswered === waiting) return kept.text
    const text = JSON.stringify(storedForm(entry))
    texts.set(entry, { status: entry.status, progress: entry.progress, error: entry.error, savedPath: entry.savedPath, unanswered: waiting, text })
    return text
  }
  // The entries' texts of each stored part as last written, by key; a part whose texts are the
  // same strings is not written again.
  const writtenParts = new Map<string, string[]>()
  let storeTimer: ReturnType<typeof setTimeout> | undefined

  function persist(): void {
    clearTimeout(storeTimer)
    storeTimer = undefined
    if (leaving) return
    const oldestFirst = rawQueue().map(entryText).reverse()
    const fullParts = Math.floor(oldestFirst.length / QUEUE_PART_SIZE)
    const parts = new Map<string, string[]>()
    for (let part = 0; part < fullParts; part++) {
      parts.set(queuePartKey(part), oldestFirst.slice(part * QUEUE_PART_SIZE, (part + 1) * QUEUE_PART_SIZE).reverse())
    }
    parts.set(QUEUE_PERSIST_KEY, oldestFirst.slice(fullParts * QUEUE_PART_SIZE).reverse())
    try {
      for (const [key, texts] of parts) {
        const written = writtenParts.get(key)
        if (written?.length === texts.length && written.every((text, at) => text === texts[at])) continue
        const text = `[${texts.join(',')}]`
        // The first time, what the page found stored stands for what it wrote.
        if (written !== undefined || localStorage.getItem(key) !== text) localStorage.setItem(key, text)
        writtenParts.set(key, texts)
      }
      // Parts of a list that has become shorter go.
      for (let part = fullParts; localStorage.getItem(queuePartKey(part)) !== null; part++) {
        localStorage.removeItem(queuePartKey(part))
        writtenParts.delete(queuePartKey(part))
      }
    } catch {
      // Storage full or unavailable: the queue still works for this page's life.
    }
  }

  // A field's change is stored within STORE_DELAY_MS, together with the others of that time: a
  // whole pack changes hundreds of fields a second, and each write is the whole list.
  function storeSoon(): void {
    storeTimer ??= setTimeout(persist, STORE_DELAY_MS)
  }

  // Entries added or removed are stored at the end of the task that changed the list, so that a
  // kill or the program's end right after loses none; the next start resumes them.
  watch(() => [queue.value, queue.value.length], persist)
  // A change of a field of an entry under way is stored soon; the finished ones do not change.
  watch(() => liveItems.value.flatMap((item) => [item, item.status, item.progress, item.error, item.savedPath]), storeSoon, { flush: 'sync' })

  if (typeof window !== 'undefined') {
    // What changed until now is stored; from here on nothing more is.
    const leave = () => {
      if (storeTimer !== undefined) persist()
      leaving = true
    }
    // A page restored from the back-forward cache lives on and stores again.
    const stay = (event: PageTransitionEvent) => {
      if (!event.persisted) return
      leaving = false
      persist()
    }
    window.addEventListener('pagehide', leave)
    window.addEventListener('pageshow', stay)
    onScopeDispose(() => {
      clearTimeout(storeTimer)
      window.removeEventListener('pagehide', leave)
      window.removeEventListener('pageshow', stay)
    })
  }

  const firstWithId = (id: string) => {
    const found = rawQueue().find((item) => item.id === id)
    return found && (reactive(found) as DownloadItem)
  }

  // The list changes by a new array, never in place: a change in place of a long reactive list
  // reaches every index.
  const keepOnly = (keep: (entry: DownloadItem) => boolean) => {
    queue.value = rawQueue().filter(keep)
  }

  /**
   * Puts the samples at the front of the list in one change, the last one first, each unless its
   * sample has an entry under way; answers the new entries in the order given.
   */
  function add(items: NewDownloadItem[]): DownloadItem[] {
    const added: DownloadItem[] = []
    const taken = new Set<string>()
    const stale = new Set<DownloadItem>()
    for (const item of items) {
      const ofSample = entriesOfSample(item.sampleId)
      if (taken.has(item.sampleId) || ofSample.some(isActive)) continue
      taken.add(item.sampleId)
      // The new attempt stands for the sample's failed ones, and for those whose file is gone.
      for (const entry of ofSample) if (entry.status === 'error' || !isOnDisk(entry)) stale.add(toRaw(entry))
      added.push({ ...item, status: 'queued', progress: 0, addedAt: Date.now() })
    }
    if (added.length === 0) return []
    const rest = stale.size > 0 ? rawQueue().filter((entry) => !stale.has(entry)) : rawQueue()
    queue.value = [...[...added].reverse(), ...rest]
    return added.map((entry) => reactive(entry) as DownloadItem)
  }

  function enqueue(item: NewDownloadItem): void {
    enqueueMany([item])
  }

  // The batch's first entries take the free slots in its order; the addresses asked for ahead are
  // those of the entries next in line once the whole batch is in. Asked after each addition, the
  // newest entry was always next in line, so every address of a pack was asked for at once.
  function enqueueMany(items: NewDownloadItem[]): void {
    for (const entry of add(items)) {
      if (transfers >= CONCURRENCY) break
      startTransfer(entry)
    }
    startQueue()
  }

  function cancelItem(id: string): void {
    if (firstWithId(id)?.status !== 'queued') return
    keepOnly((item) => item.id !== id)
  }

  function removeItem(id: string): void {
    keepOnly((item) => item.id !== id)
  }

  // The row actions of the downloads page act on the row's own entry: a sample downloaded again
  // shares its id with the older entries.

  /** Takes this entry, and only this one, off the list, whatever its status. */
  function removeEntry(entry: DownloadItem): void {
    keepOnly((item) => item !== toRaw(entry))
  }

  /** Takes this entry off the list while it still waits. */
  function cancelEntry(entry: DownloadItem): void {
    if (entry.status === 'queued') removeEntry(entry)
  }

  /** Queues this failed entry again in its place. */
  function retryEntry(entry: DownloadItem | undefined): void {
    if (entry?.status !== 'error') return
    entry.status = 'queued'
    delete entry.error
    entry.progress = 0
    requeued.value++
    startQueue()
  }

  function clearAll(): void {
    keepOnly(isActive)
  }

  function clearCompleted(): void {
    clearAll()
  }

  function retryItem(id: string): void {
    retryEntry(firstWithId(id))
  }

  /** Whether the entry's saved file was still there when the disk was last looked at. */
  function isOnDisk(entry: DownloadItem): boolean {
    return entry.status !== 'done' || !entry.savedPath || !missingFiles.value.has(entry.savedPath)
  }

  function noteSaved(path: string): void {
    saves.set(path, (saves.get(path) ?? 0) + 1)
    if (!missingFiles.value.has(path)) return
    const missing = new Set(missingFiles.value)
    missing.delete(path)
    missingFiles.value = missing
  }

  // The looks at the disk since the page on show was opened, by path: a file is looked for once
  // per page shown, however often its rows are built.
  let looks = new Map<string, Promise<void>>()

  /** A new page is on show: its files are looked for anew. */
  function newView(): void {
    looks = new Map()
  }

  /**
   * Looks at the disk for the saved files of these entries, all at once, and records which are
   * gone; a file looked for already on this page is not looked for again unless `again`. A file
   * the shell cannot look at counts as there.
   */
  async function checkSavedFiles(entries: readonly DownloadItem[], again = false): Promise<void> {
    if (!isDesktop) return
    const paths = new Set(entries.flatMap((entry) => (entry.status === 'done' && entry.savedPath ? [entry.savedPath] : [])))
    const fresh = [...paths].filter((path) => again || !looks.has(path))
    if (fresh.length > 0) {
      const found = Promise.all(
        fresh.map((path) => {
          const savedBefore = saves.get(path)
          return pathExists(path).then(
            (exists) => ({ path, exists, current: saves.get(path) === savedBefore }),
            () => ({ path, exists: true, current: true }),
          )
        }),
      ).then((answers) => {
        const missing = new Set(missingFiles.value)
        for (const { path, exists, current } of answers) {
          if (!current) continue
          if (exists) missing.delete(path)
          else missing.add(path)
        }
        missingFiles.value = missing
      })
      for (const path of fresh) looks.set(path, found)
    }
    await Promise.all([...paths].map((path) => looks.get(path)))
  }

  // The rows shown together are looked at in one go, once they have all been built.
  let rowsToCheck: DownloadItem[] = []

  /** Looks at the disk for this entry's file together with the others shown in the same turn. */
  function checkShownFile(entry: DownloadItem): void {
    if (!isDesktop || entry.status !== 'done' || !entry.savedPath) return
    if (rowsToCheck.length === 0) {
      queueMicrotask(() => {
        const batch = rowsToCheck
        rowsToCheck = []
        void checkSavedFiles(batch)
      })
    }
    rowsToCheck.push(entry)
  }

  /**
   * Shows this entry's saved file in the file manager; when the file is gone, or nothing could
   * show it, says so.
   */
  async function revealEntry(entry: DownloadItem | undefined): Promise<void> {
    if (!isDesktop) return
    const path = entry?.savedPath
    if (!entry || !path) return
    await checkSavedFiles([entry], true)
    if (!isOnDisk(entry)) {
      missingFileEntry.value = entry
      return
    }
    try {
      await invoke('reveal_in_folder', { path })
    } catch (cause) {
      console.warn('[download] revealInFolder failed:', cause)
      revealFailedFolder.value = parentFolder(path)
    }
  }

  function dismissRevealFailure(): void {
    revealFailedFolder.value = null
  }

  function dismissMissingFile(): void {
    missingFileEntry.value = null
  }

  /** Queues the sample of an entry whose file is gone again. */
  function downloadAgain(entry: DownloadItem): void {
    missingFileEntry.value = null
    enqueue(queuedFields(entry))
  }

  async function revealInFolder(id: string): Promise<void> {
    await revealEntry(firstWithId(id))
  }

  async function pickDownloadFolder(): Promise<string | null> {
    if (!isDesktop) return null
    const adapter = await getFileAdapter()
    const chosen = await adapter.openDirectory()
    if (chosen === null) return null
    downloadFolder.value = chosen
    return chosen
  }

  async function ensureDownloadFolder(): Promise<string | null> {
    if (!isDesktop) return null
    if (downloadFolder.value) return downloadFolder.value
    folderChoice ??= pickDownloadFolder().finally(() => {
      folderChoice = null
    })
    return folderChoice
  }

  /**
   * The pack's state in the queue. It is "done" only when each of its `sampleCount` samples has a
   * finished entry: one sample downloaded from its row does not make the whole pack downloaded,
   * and without a known count it never counts as done.
   */
  function getPackDownloadStatus(packId: string, sampleCount: number | null = null): PackDownloadStatus {
    const entries = entriesOfPack(packId)
    if (entries.length === 0) return 'none'
    if (entries.some((item) => item.status === 'downloading')) return 'downloading'
    if (entries.some((item) => item.status === 'queued')) return 'queued'
    const finished = new Set(entries.filter((item) => item.status === 'done' && isOnDisk(item)).map((item) => item.sampleId))
    return sampleCount !== null && finished.size >= sampleCount ? 'done' : 'partial'
  }

  function isPackFullyDownloaded(packId: string, sampleCount: number | null = null): boolean {
    return getPackDownloadStatus(packId, sampleCount) === 'done'
  }

  /** Whether the sample has a finished entry whose file is there. */
  function hasFinishedEntry(sampleId: string): boolean {
    return entriesOfSample(sampleId).some((item) => item.status === 'done' && isOnDisk(item))
  }

  async function writePackReadme(adapter: FileAdapter, packFolder: string, packTitle: string): Promise<void> {
    try {
      await adapter.writeFile(`${packFolder}/readme.txt`, new TextEncoder().encode(packReadmeText(packTitle, new Date())))
    } catch {
      // The sample matters, its readme does not.
    }
  }

  function preparePackFolder(adapter: FileAdapter, packFolder: string, packTitle: string): Promise<void> {
    let prepared = packFolders.get(packFolder)
    if (prepared === undefined) {
      prepared = adapter.createDir(packFolder).then(() => writePackReadme(adapter, packFolder, packTitle))
      prepared.catch(() => packFolders.delete(packFolder))
      packFolders.set(packFolder, prepared)
    }
    return prepared
  }

  /**
   * The name the entry's file takes in its pack folder: its own file there when the sample was
   * saved there before (downloading it again replaces it), else the first of its numbered names
   * that no other sample's saved entry or transfer under way has. Taken until `release`.
   */
  function claimName(item: DownloadItem, packFolder: string): { filename: string; release: () => void } {
    const folder = packFolder.replace(/[/\\]+$/, '').toLowerCase()
    const others = new Set<string>()
    const own = new Set<string>()
    for (const entry of rawQueue()) {
      if (!entry.savedPath) continue
      let parts = savedParts.get(entry)
      if (parts?.path !== entry.savedPath) savedParts.set(entry, (parts = pathParts(entry.savedPath)))
      if (parts.folder !== folder) continue
      ;(entry.sampleId === item.sampleId ? own : others).add(parts.name)
    }
    for (const [path, sampleId] of namesTaken) {
      const parts = pathParts(path)
      if (parts.folder === folder && sampleId !== item.sampleId) others.add(parts.name)
    }
    // More names than others' files, so that one of them is free.
    let filename: string | undefined
    let free: string | undefined
    for (let number = 1; number <= others.size + own.size + 1 && filename === undefined; number++) {
      const candidate = numberedName(item.filename, number)
      if (own.has(candidate.toLowerCase())) filename = candidate
      else if (!others.has(candidate.toLowerCase())) free ??= candidate
    }
    filename ??= free!
    const key = `${folder}/${filename.toLowerCase()}`
    namesTaken.set(key, item.sampleId)
    return { filename, release: () => namesTaken.get(key) === item.sampleId && namesTaken.delete(key) }
  }

  /**
   * Downloads one queued entry. `transferEnded` is called once, as soon as the entry no longer
   * needs its transfer slot: when its file is saved (its tagging goes on without the slot) or
   * when it ends before that.
   */
  function processItem(item: DownloadItem, transferEnded: () => void): Promise<void> {
    let ended = false
    const endTransfer = () => {
      if (ended) return
      ended = true
      transferEnded()
    }
    return downloadItem(item, endTransfer).finally(endTransfer)
  }

  async function downloadItem(item: DownloadItem, endTransfer: () => void): Promise<void> {
    unanswered.delete(toRaw(item))
    item.status = 'downloading'
    item.progress = 0
    const fail = (text: string) => {
      item.status = 'error'
      item.error = text
    }
    // What the step under way would have failed to do.
    let step = NO_ANSWER
    try {
      const { data, error, response } = await takeAddress(item)
      if (error !== undefined || !data) {
        // A refusal says why and offers its way out, as it does for a browser download.
        const refusal = error !== undefined ? downloadRefusalOf(response.status, error) : null
        if (!refusal) return fail(LINK_FAILED)
        useSampleStore().showQueueRefusal(refusal, () => retryEntry(item))
        // The dialog closes; the entry keeps saying why.
        return fail(gateMessage(refusal))
      }
      const url = data.download_url
      step = SAVER_FAILED
      const adapter = await getFileAdapter()
      if (isDesktop) {
        step = PICKER_FAILED
        const folder = await ensureDownloadFolder()
        if (!folder) return fail(NO_FOLDER)
        const packFolder = `${folder}/${sanitizePackTitle(item.packTitle)}`
        step = packFolderFailed(packFolder)
        await preparePackFolder(adapter, packFolder, item.packTitle)
        step = SAVE_FAILED
        const name = claimName(item, packFolder)
        let path: string | null
        try {
          path = await adapter.saveFileOrFail(url, name.filename, packFolder)
        } finally {
          name.release()
        }
        if (path === null) return fail(SAVE_FAILED)
        noteSaved(path)
        item.savedPath = path
        endTransfer()
        await tagSavedFile(path, item)
      } else {
        await adapter.saveFile(url, item.filename)
      }
      item.status = 'done'
      item.progress = 100
    } catch (cause) {
      // The adapter has logged its own failure, and says what failed.
      if (cause instanceof SaveFailure) return fail(cause.message)
      console.error('[download]', step, cause)
      if (step === NO_ANSWER) unanswered.add(toRaw(item))
      fail(step)
    }
  }

  function askAddress(sampleId: string) {
    return apiClient.GET('/api/v1/samples/{sample_id}/download', { params: { path: { sample_id: sampleId } } })
  }

  // Download addresses asked for ahead, by queued entry, with when they were asked for.
  const addressesAhead = new WeakMap<DownloadItem, { askedAt: number; answer: ReturnType<typeof askAddress> }>()

  function askAddressesAhead(): void {
    for (const next of queuedItems.value.slice(0, ADDRESSES_AHEAD)) {
      const entry = toRaw(next)
      if (addressesAhead.has(entry)) continue
      const answer = askAddress(entry.sampleId)
      // A failure is the entry's, met when it is taken.
      answer.catch(() => {})
      addressesAhead.set(entry, { askedAt: Date.now(), answer })
    }
  }

  /** The entry's address: the one asked for ahead while it is fresh, else a new one. */
  function takeAddress(item: DownloadItem): ReturnType<typeof askAddress> {
    const entry = toRaw(item)
    const ahead = addressesAhead.get(entry)
    addressesAhead.delete(entry)
    return ahead !== undefined && Date.now() - ahead.askedAt < ADDRESS_FRESH_MS ? ahead.answer : askAddress(entry.sampleId)
  }

  // Entries between being taken and the end of their transfer.
  let transfers = 0

  // Keeps CONCURRENCY transfers in flight, newest queued entry first: each slot takes the next
  // entry as soon as its transfer ends, without waiting for the others or for its own tagging.
  function startTransfers(): void {
    while (transfers < CONCURRENCY) {
      const next = queuedItems.value[0]
      if (!next) return
      startTransfer(next)
    }
  }

  function startTransfer(entry: DownloadItem): void {
    transfers++
    // Marks the entry "downloading" before its first wait, so the next turn takes another.
    void processItem(entry, () => {
      transfers--
      startQueue()
    })
  }

  // While the transfers run, the entries next in line get their addresses.
  function startQueue(): void {
    startTransfers()
    askAddressesAhead()
  }

  if (queuedItems.value.length > 0) startQueue()

  return {
    queue,
    entriesOfSample,
    entriesOfPack,
    downloadFolder,
    activeCount,
    hasActive,
    enqueue,
    enqueueMany,
    cancelItem,
    removeItem,
    cancelEntry,
    removeEntry,
    retryEntry,
    revealEntry,
    clearAll,
    clearCompleted,
    retryItem,
    revealInFolder,
    revealFailedFolder,
    dismissRevealFailure,
    missingFileEntry,
    dismissMissingFile,
    downloadAgain,
    isOnDisk,
    checkSavedFiles,
    checkShownFile,
    newView,
    pickDownloadFolder,
    ensureDownloadFolder,
    getPackDownloadStatus,
    isPackFullyDownloaded,
    hasFinishedEntry,
  }
})
