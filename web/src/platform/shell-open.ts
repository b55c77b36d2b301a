import { invoke } from './bridge'

/** Asks the shell to open the address with the system's default handler. */
export async function shellOpen(url: string): Promise<void> {
  await invoke('plugin:shell|open', { path: url })
}
