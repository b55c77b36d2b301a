import { invoke } from './bridge'

/** What the shell's updater answers when its feed offers a newer version. */
export interface UpdateHandle {
  available: boolean
  version: string
  currentVersion: string
  date: string | null
  body: string | null
  rawJson: Record<string, unknown>
  /** The shell's resource id of the offered package. */
  rid: number
}

/** Asks the update feed for a newer version; null when it offers none. */
export async function checkForUpdate(): Promise<UpdateHandle | null> {
  return (await invoke<UpdateHandle | null>('plugin:updater|check')) ?? null
}

/** Downloads the offered package, verifies its signature and installs it. */
export async function downloadAndInstall(update: UpdateHandle): Promise<void> {
  await invoke('plugin:updater|download_and_install', { rid: update.rid })
}

/** Starts the installed program anew; the page ends with this process. */
export async function relaunch(): Promise<void> {
  await invoke('plugin:process|restart')
}
