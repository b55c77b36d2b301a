// The fake desktop shell of the file-adapter tests with what the drag-out adds: joining paths,
// reading files, and the drag-out service, which records each drag.
import { createFakeShell, type FakeShell, type FakeShellOptions } from './file-adapter.fake-bridge'

export { FAKE_CACHE } from './file-adapter.fake-bridge'

export interface FakeDrag {
  files: string[]
  icon: string
  options: unknown
}

export interface FakeDragShell extends FakeShell {
  /** Every drag the page started, in order. */
  drags: FakeDrag[]
}

function toBase64(bytes: Uint8Array): string {
  return btoa(Array.from(bytes, (byte) => String.fromCharCode(byte)).join(''))
}

export function createFakeDragShell(options: FakeShellOptions = {}): FakeDragShell {
  const shell = createFakeShell(options)
  const drags: FakeDrag[] = []
  const commands: Record<string, (args: Record<string, unknown>) => Promise<unknown>> = {
    'plugin:path|join': async (args) => (args.paths as string[]).join('/').replace(/\/+/g, '/'),
    'plugin:fs|read_file': async (args) => {
      const bytes = shell.files.get(String(args.path))
      if (!bytes) throw `open ${String(args.path)} failed: No such file or directory`
      return toBase64(bytes)
    },
    'plugin:drag|start_drag': async (args) => {
      drags.push({ files: args.files as string[], icon: String(args.icon), options: args.options })
      return { result: 'dropped' }
    },
  }
  const bridge: FakeShell['bridge'] = {
    async invoke(cmd, args = {}) {
      const command = commands[cmd]
      if (!command) return shell.bridge.invoke(cmd, args)
      shell.calls.push({ cmd, args })
      const failure = shell.options.failing?.[cmd]
      if (failure !== undefined) throw failure
      return command(args)
    },
  }
  return { ...shell, bridge, drags }
}
