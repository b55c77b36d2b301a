import { invoke } from './bridge'
import { SAVE_FAILED, SaveFailure, type FileAdapter } from './file-adapter'

// The shell's file service takes bytes as base64 text.
function toBase64(bytes: Uint8Array): string {
  let binary = ''
  const chunk = 0x8000
  for (let start = 0; start < bytes.length; start += chunk) {
    binary += String.fromCharCode(...bytes.subarray(start, start + chunk))
  }
  return btoa(binary)
}

// What a failed download says to its user, by the native command's own text: the failing step's
// name and the cause (curl's or the system's words, the address or error number in brackets
// after them), or the HTTP status. Tested in this order.
const SAVE_FAILURE_WORDS: [RegExp, string][] = [
  [/No space left|not enough space|disk is full|Disk quota/i, 'Недостаточно места на диске'],
  [/Permission denied|Access is denied|Read-only file system/i, 'Нет прав на запись в папку'],
  [/^create_dir failed: /, 'Не удалось создать папку для файла'],
  [/^write failed: /, 'Не удалось записать файл на диск'],
  [/the proxy refused|from proxy after CONNECT|Proxy CONNECT aborted/i, 'Прокси-сервер отказал в соединении'],
  [/resolve proxy|connect to proxy/i, 'Нет связи с прокси-сервером'],
  [/^HTTP (404|410)\b/, 'Файла нет на сервере'],
  [/^HTTP (401|403|407)\b/, 'Сервер не дал скачать файл'],
  [/^HTTP 5\d\d\b/, 'Сервер не смог отдать файл, попробуйте позже'],
  [/^HTTP /, 'Сервер не отдал файл'],
  [/SSL|TLS|certificate|schannel/, 'Не удалось установить защищённое соединение с сервером'],
  [/timed out|too slow/i, 'Сервер не отвечает'],
  [/^read bytes failed: /, 'Связь с сервером прервалась во время загрузки'],
  [/invalid address/i, 'Неверный адрес файла'],
  [/^fetch failed: /, 'Нет связи с сервером'],
]

/** The failure of a download in a user's words; a text of no known kind says only that saving failed. */
export function saveFailureWords(cause: unknown): string {
  const text = String(cause)
  // The address may hold any word; spaces in it are escaped, so its bracket is the last one.
  const bracket = text.lastIndexOf(' (')
  const words = bracket > 0 ? text.slice(0, bracket) : text
  return SAVE_FAILURE_WORDS.find(([pattern]) => pattern.test(words))?.[1] ?? SAVE_FAILED
}

/** Files through the native commands and the shell's folder picker and file service. */
/** The folder picker's own title; the system's is in the system's language. */
export const FOLDER_PICKER_TITLE = 'Выберите папку для скачивания'

export class DesktopFileAdapter implements FileAdapter {
  /** Temporary file per sample id, as `download_to_temp` answered it. */
  readonly tempCache = new Map<string, string>()

  async saveFile(url: string, filename: string, destFolder?: string): Promise<string | null> {
    try {
      return await this.saveFileOrFail(url, filename, destFolder)
    } catch {
      return null
    }
  }

  async saveFileOrFail(url: string, filename: string, destFolder?: string): Promise<string> {
    try {
      return await invoke<string>('download_file', { url, filename, destFolder: destFolder ?? null })
    } catch (cause) {
      // The shell's own text is for whoever reads the console.
      console.error('[DesktopFileAdapter] saveFile failed:', cause)
      throw new SaveFailure(saveFailureWords(cause), cause)
    }
  }

  /** The pick the picker now shows: asking again while it is open waits for the same answer. */
  private pendingPick: Promise<string | null> | null = null

  openDirectory(): Promise<string | null> {
    this.pendingPick ??= this.pickDirectory().finally(() => (this.pendingPick = null))
    return this.pendingPick
  }

  private async pickDirectory(): Promise<string | null> {
    // The picker starts in the Downloads folder, not wherever the program was started from.
    const downloads = await invoke<string>('plugin:path|resolve_directory', { directory: 'Download' }).catch(() => null)
    const chosen = await invoke<string | string[] | null>('plugin:dialog|open', {
      title: FOLDER_PICKER_TITLE,
      options: { directory: true, multiple: false },
      ...(downloads ? { defaultPath: downloads } : {}),
    })
    if (Array.isArray(chosen)) return chosen[0] ?? null
    return chosen || null
  }

  async writeFile(path: string, bytes: Uint8Array): Promise<void> {
    await invoke('plugin:fs|write_file', { path, data: toBase64(bytes) })
  }

  async createDir(path: string): Promise<void> {
    await invoke('plugin:fs|mkdir', { path, options: { recursive: true } })
  }

  async prepareForDrag(url: string, filename: string, sampleId: string): Promise<string | null> {
    const cached = this.tempCache.get(sampleId)
    if (cached !== undefined) return cached
    try {
      const path = await invoke<string>('download_to_temp', { url, filename, sampleId })
      this.tempCache.set(sampleId, path)
      return path
    } catch (cause) {
      console.error('[DesktopFileAdapter] prepareForDrag failed:', cause)
      return null
    }
  }

  async clearTempCache(): Promise<void> {
    for (const [sampleId, path] of [...this.tempCache]) {
      try {
        await invoke('plugin:fs|remove', { path })
      } catch {
        // Already gone, or the shell deleted the cache folder itself.
      }
      this.tempCache.delete(sampleId)
    }
  }
}
