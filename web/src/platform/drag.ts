// The desktop shell's services that the drag-out of a saved sample uses: the path service for the
// application's cache folder, the file service for the drag icons kept there, and the drag-out
// service itself. Callers check `isDesktop` first; in a browser every call rejects.
import { invoke } from './bridge'

/** The application's cache folder, where the drag icons are kept. */
export function appCacheDir(): Promise<string> {
  return invoke<string>('plugin:path|resolve_directory', { directory: 'AppCache' })
}

/** The parts joined into one path with the platform's separator. */
export function joinPath(...paths: string[]): Promise<string> {
  return invoke<string>('plugin:path|join', { paths })
}

export { pathExists } from './file-adapter'

/** The whole file's bytes. */
export async function readFileBytes(path: string): Promise<Uint8Array> {
  const text = await invoke<string>('plugin:fs|read_file', { path })
  return Uint8Array.from(atob(text), (char) => char.charCodeAt(0))
}

/** How the receiving application is asked to take the files; the shell copies by default. */
export type DragMode = 'copy' | 'move'

export interface DragOptions {
  mode?: DragMode
}

/** What the shell answers when the pointer is released: whether a window took the files. */
export interface DragOutcome {
  result: 'dropped' | 'cancelled'
}

/**
 * Starts a native drag of `files` with the image at `icon` under the pointer. It settles when the
 * drag is over; it rejects when no native drag could start (a file or the icon missing or outside
 * the folders the page may use).
 */
export function startNativeDrag(files: string[], icon: string, options: DragOptions = {}): Promise<DragOutcome> {
  return invoke<DragOutcome>('plugin:drag|start_drag', { files, icon, options })
}
