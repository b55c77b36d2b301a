// The three ways audio files reach a wizard's upload queue: the file picker, the folder picker and
// a drop of files and whole folders. Each hands on only the files that pass the audio tests.
import { ref } from 'vue'
import { filterAudioFiles } from './audio'

function fileOf(entry: FileSystemFileEntry): Promise<File> {
  return new Promise((resolve, reject) => entry.file(resolve, reject))
}

function nextBatch(reader: FileSystemDirectoryReader): Promise<FileSystemEntry[]> {
  return new Promise((resolve, reject) => reader.readEntries(resolve, reject))
}

// A directory reader answers in batches (Chromium: 100 at a time) and ends with an empty one.
async function childrenOf(folder: FileSystemDirectoryEntry): Promise<FileSystemEntry[]> {
  const reader = folder.createReader()
  const children: FileSystemEntry[] = []
  for (;;) {
    const batch = await nextBatch(reader)
    if (batch.length === 0) return children
    children.push(...batch)
  }
}

function isFolder(entry: FileSystemEntry): entry is FileSystemDirectoryEntry {
  return entry.isDirectory
}

function isFile(entry: FileSystemEntry): entry is FileSystemFileEntry {
  return entry.isFile
}

/**
 * Every file below the entries, at any depth, in the order in which their contents became
 * available. An entry or folder that can't be read is skipped.
 */
export async function collectEntryFiles(entries: readonly FileSystemEntry[]): Promise<File[]> {
  const collected: File[] = []
  const walk = async (entry: FileSystemEntry): Promise<void> => {
    try {
      if (isFile(entry)) collected.push(await fileOf(entry))
      else if (isFolder(entry)) await Promise.all((await childrenOf(entry)).map(walk))
    } catch {
      // Unreadable: the rest of the drop still counts.
    }
  }
  await Promise.all(entries.map(walk))
  return collected
}

/**
 * The drop handler's walk: the audio files among everything dropped, folders included. The
 * entries are taken at once, while the drop's data is still readable.
 */
export async function collectDroppedFiles(event: DragEvent): Promise<File[]> {
  const items = event.dataTransfer?.items
  if (!items) return []
  const entries: FileSystemEntry[] = []
  for (const item of Array.from(items)) {
    const entry = item.webkitGetAsEntry()
    if (entry !== null) entries.push(entry)
  }
  return filterAudioFiles(await collectEntryFiles(entries))
}

/**
 * The change handler of the file and folder inputs: hands on the audio files among those chosen
 * and clears the input, so that choosing the same files again fires the event again.
 */
export async function takeChosenAudioFiles(input: HTMLInputElement, addToUploadQueue: (files: File[]) => void): Promise<void> {
  const chosen = Array.from(input.files ?? [])
  addToUploadQueue(await filterAudioFiles(chosen))
  input.value = ''
}

/** The drop zone of a wizard's file step: its highlight and its handlers. */
export function useAudioDropZone(addToUploadQueue: (files: File[]) => void) {
  const highlighted = ref(false)

  function onDragOver(event: DragEvent) {
    event.preventDefault()
    highlighted.value = true
  }

  function onDragLeave() {
    highlighted.value = false
  }

  async function onDrop(event: DragEvent) {
    event.preventDefault()
    highlighted.value = false
    const files = await collectDroppedFiles(event)
    if (files.length > 0) addToUploadQueue(files)
  }

  /** For the file and folder inputs' change event. */
  function onFilesChosen(event: Event) {
    return takeChosenAudioFiles(event.target as HTMLInputElement, addToUploadQueue)
  }

  return { highlighted, onDragOver, onDragLeave, onDrop, onFilesChosen }
}
