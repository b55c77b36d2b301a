// Small real files for the upload tests (written by sox, lame, flac and oggenc; a PNG, a PDF and
// a text file as the non-audio side), loaded by their served addresses.
const urls = import.meta.glob('./fixtures/*', { query: '?url', import: 'default', eager: true }) as Record<string, string>

// Taken at load, before a test stands in for the network.
const realFetch = globalThis.fetch.bind(globalThis)

export async function fixtureBytes(name: string): Promise<ArrayBuffer> {
  const url = urls[`./fixtures/${name}`]
  if (url === undefined) throw new Error(`no fixture ${name}`)
  return (await realFetch(url)).arrayBuffer()
}

/** A fixture as a chosen file, under any name and type. */
export async function fixtureFile(name: string, asName = name, type = ''): Promise<File> {
  return new File([await fixtureBytes(name)], asName, { type })
}
