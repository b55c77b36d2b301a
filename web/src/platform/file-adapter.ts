import { invoke, isDesktop } from './bridge'

/** The platform's file operations: native commands in the desktop shell, browser downloads elsewhere. */
export interface FileAdapter {
  /** Saves the file at `url` as `filename` (into `destFolder` where the platform has folders); the saved path or null. */
  saveFile(url: string, filename: string, destFolder?: string): Promise<string | null>
  /** `saveFile`, but a failure rejects with a `SaveFailure` that says what failed. */
  saveFileOrFail(url: string, filename: string, destFolder?: string): Promise<string | null>
  /** Lets the user choose a folder; its path, or null when none was chosen. */
  openDirectory(): Promise<string | null>
  /** Writes `bytes` as the whole file, creating or replacing it; throws on failure. */
  writeFile(path: string, bytes: Uint8Array): Promise<void>
  /** Creates the folder with its parents; an existing folder is no error; throws on failure. */
  createDir(path: string): Promise<void>
  /** A temporary copy of the sample's file for dragging, or null. */
  prepareForDrag(url: string, filename: string, sampleId: string): Promise<string | null>
  /** Deletes the temporary copies made by `prepareForDrag`. */
  clearTempCache(): Promise<void>
}

/** What a failed save says when nothing tells what failed. */
export const SAVE_FAILED = 'Ошибка сохранения файла'

/** A save that failed: `message` says in a user's words what failed, `cause` is the shell's own text. */
export class SaveFailure extends Error {
  constructor(message: string, cause: unknown) {
    super(message, { cause })
    this.name = 'SaveFailure'
  }
}

/** Whether something exists at the path, by the shell's file service. */
export async function pathExists(path: string): Promise<boolean> {
  return (await invoke<boolean>('plugin:fs|exists', { path })) === true
}

let adapter: Promise<FileAdapter> | null = null

/** The platform's adapter, loaded on first use; every call answers the same instance. */
export function getFileAdapter(): Promise<FileAdapter> {
  adapter ??= (
    isDesktop
      ? import('./file-adapter.desktop').then(({ DesktopFileAdapter }) => new DesktopFileAdapter())
      : import('./file-adapter.web').then(({ WebFileAdapter }) => new WebFileAdapter())
  ).catch((cause: unknown) => {
    // A module that failed to load may load next time.
    adapter = null
    throw cause
  })
  return adapter
}
