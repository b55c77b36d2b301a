import type { FileAdapter } from './file-adapter'
import { saveUrlAsBrowserDownload } from './file-adapter.browser-save'

/** Files in a browser: downloads are the browser's own, folders and writes do not exist. */
export class WebFileAdapter implements FileAdapter {
  async saveFile(url: string, filename: string): Promise<string | null> {
    await saveUrlAsBrowserDownload(url, filename)
    return null
  }

  saveFileOrFail(url: string, filename: string): Promise<string | null> {
    return this.saveFile(url, filename)
  }

  async openDirectory(): Promise<string | null> {
    return null
  }

  async writeFile(): Promise<void> {}

  async createDir(): Promise<void> {}

  async prepareForDrag(): Promise<string | null> {
    return null
  }

  async clearTempCache(): Promise<void> {}
}
