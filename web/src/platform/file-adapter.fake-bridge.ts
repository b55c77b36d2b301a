// A stand-in of the desktop shell for web tests: the native commands and the shell operations the
// file adapters use, over an in-memory file system. The file commands fetch with the page's
// `fetch`, so a test's fetch stub serves the files as well as the API.
import type { TarvelBridge } from './bridge'

export interface FakeTags {
  title: string
  artist: string
  sampleId: string
}

export interface FakeShellOptions {
  /** The folder picker's answer; by default the user closes it without a choice. */
  pickFolder?: () => Promise<unknown>
  /** Commands or operations that reject, with the error text they reject with. */
  failing?: Record<string, string>
  /** Waited for before a call is carried out, so that a test can hold it. */
  before?: (cmd: string, args: Record<string, unknown>) => Promise<void>
}

export interface FakeShell {
  bridge: TarvelBridge
  /** Saved and written files by full path. */
  files: Map<string, Uint8Array>
  folders: Set<string>
  tags: Map<string, FakeTags>
  /** Every call in the order made, as "cmd" with its arguments. */
  calls: { cmd: string; args: Record<string, unknown> }[]
  options: FakeShellOptions
  text(path: string): string | undefined
}

export const FAKE_DOWNLOADS = '/home/user/Downloads'
export const FAKE_TEMP = '/tmp/tarvel_samples'
export const FAKE_CACHE = '/home/user/.cache/tarvel'

// The folders the path service knows by name.
const BASE_FOLDERS: Record<string, string> = { Download: FAKE_DOWNLOADS, AppCache: FAKE_CACHE }

function fromBase64(text: string): Uint8Array {
  return Uint8Array.from(atob(text), (char) => char.charCodeAt(0))
}

export function createFakeShell(options: FakeShellOptions = {}): FakeShell {
  const files = new Map<string, Uint8Array>()
  const folders = new Set<string>()
  const tags = new Map<string, FakeTags>()
  const calls: FakeShell['calls'] = []

  const addFolder = (path: string) => {
    for (let end = path.indexOf('/', 1); end !== -1; end = path.indexOf('/', end + 1)) folders.add(path.slice(0, end))
    folders.add(path)
  }

  async function fetchInto(folder: string, args: Record<string, unknown>): Promise<string> {
    addFolder(folder)
    const response = await fetch(String(args.url)).catch((cause: unknown) => {
      throw `fetch failed: ${String(cause)}`
    })
    if (!response.ok) throw `HTTP ${response.status} ${response.statusText}`
    const path = `${folder}/${String(args.filename)}`
    files.set(path, new Uint8Array(await response.arrayBuffer()))
    return path
  }

  const commands: Record<string, (args: Record<string, unknown>) => Promise<unknown>> = {
    download_file: (args) => fetchInto(typeof args.destFolder === 'string' ? args.destFolder : FAKE_DOWNLOADS, args),
    download_to_temp: async (args) => {
      const path = `${FAKE_TEMP}/${String(args.filename)}`
      return files.has(path) ? path : fetchInto(FAKE_TEMP, args)
    },
    write_audio_metadata: async (args) => {
      tags.set(String(args.filePath), { title: String(args.title), artist: String(args.artist), sampleId: String(args.sampleId) })
      return null
    },
    reveal_in_folder: async () => null,
    'plugin:dialog|open': async () => (options.pickFolder ? options.pickFolder() : null),
    'plugin:path|resolve_directory': async (args) => {
      const folder = BASE_FOLDERS[String(args.directory)]
      if (folder === undefined) throw `unknown base directory "${String(args.directory)}"`
      return folder
    },
    'plugin:fs|mkdir': async (args) => {
      addFolder(String(args.path))
      return null
    },
    'plugin:fs|write_file': async (args) => {
      files.set(String(args.path), fromBase64(String(args.data)))
      return null
    },
    'plugin:fs|exists': async (args) => files.has(String(args.path)) || folders.has(String(args.path)),
    'plugin:fs|remove': async (args) => {
      if (!files.delete(String(args.path))) throw `remove ${String(args.path)} failed: No such file or directory`
      return null
    },
  }

  const bridge: TarvelBridge = {
    async invoke(cmd, args = {}) {
      calls.push({ cmd, args })
      await options.before?.(cmd, args)
      const failure = options.failing?.[cmd]
      if (failure !== undefined) throw failure
      const command = commands[cmd]
      if (!command) throw `Command ${cmd} not found`
      return command(args)
    },
  }

  return {
    bridge,
    files,
    folders,
    tags,
    calls,
    options,
    text: (path) => {
      const bytes = files.get(path)
      return bytes && new TextDecoder().decode(bytes)
    },
  }
}
