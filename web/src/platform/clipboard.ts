// Writing text to the clipboard. The desktop engine refuses the page's own clipboard interface,
// so there the shell writes it.
import { invoke, isDesktop } from './bridge'

/** Writes `text`; rejects when it could not be written. */
export async function writeClipboardText(text: string): Promise<void> {
  if (isDesktop) await invoke('plugin:clipboard|write_text', { text })
  else await navigator.clipboard.writeText(text)
}
