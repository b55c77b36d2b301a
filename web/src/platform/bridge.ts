// The desktop shell injects this object before any page script runs; nothing else in the app
// touches it directly.
export interface TarvelBridge {
  /** Runs a native command or a `plugin:<namespace>|<operation>` shell operation. Rejects with the error text. */
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>
}

declare global {
  interface Window {
    __TARVEL_BRIDGE__?: TarvelBridge
  }
}

function findBridge(): TarvelBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.__TARVEL_BRIDGE__
}

/** True when the page runs inside the desktop shell; fixed when this module loads. */
export const isDesktop: boolean = findBridge() !== undefined

/** Calls the shell; the answer's type is the caller's promise about that command. */
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = findBridge()
  if (!bridge) return Promise.reject(new Error(`Command ${cmd} needs the desktop shell`))
  return bridge.invoke(cmd, args) as Promise<T>
}
