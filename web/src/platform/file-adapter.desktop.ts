import { invoke } from './bridge'
import type { FileAdapter } from './file-adapter'

// The shell's file service takes bytes as base64 text.
function toBase64(bytes: Uint8Array): string {
  let binary = ''
  const chunk = 0x8000
  for (let start = 0; start < bytes.length; start += chunk) {
    binary += String.fromCharCode(...bytes.subarray(start, start + chunk))
  }
  return btoa(binary)
}

/** Files through the native commands and the shell's folder picker and file service. */
export class DesktopFileAdapter implements FileAdapter {
  /** Temporary file per sample id, as `download_to_temp` answered it. */
  readonly tempCache = new Map<string, string>()

  async saveFile(url: string, filename: string, destFolder?: string): Promise<string | null> {
    try {
      return await invoke<string>('download_file', { url, filename, destFolder: destFolder ?? null })
    } catch (cause) {
      console.error('[DesktopFileAdapter] saveFile failed:', cause)
      return null
    }
  }

  async openDirectory(): Promise<string | null> {
    // The picker starts in the Downloads folder, not wherever the program was started from.
    const downloads = await invoke<string>('plugin:path|resolve_directory', { directory: 'Download' }).catch(() => null)
    const chosen = await invoke<string | string[] | null>('plugin:dialog|open', {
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
