// Which offered files are audio: a cheap test of name and type, then a look at the first bytes,
// so that a renamed text file or picture never reaches the upload queue.

/** Extensions of audio files, also stripped from names by the title rules. */
export const AUDIO_EXTENSIONS = ['wav', 'mp3', 'aif', 'aiff', 'flac', 'ogg', 'aac', 'm4a', 'opus'] as const

/** One trailing audio extension with its dot, in any letter case. */
export const AUDIO_EXTENSION_PATTERN = new RegExp(`\\.(?:${AUDIO_EXTENSIONS.join('|')})$`, 'i')

/** The accept list of the file pickers; it names no aac, although the name test takes one. */
export const AUDIO_PICKER_ACCEPT = 'audio/*,.wav,.mp3,.flac,.aiff,.aif,.ogg,.m4a,.opus'

/** The name and type test: hidden files never, else an audio type or an audio extension. */
export function isAcceptedAudioFile(file: File): boolean {
  if (file.name.startsWith('.')) return false
  return file.type.startsWith('audio/') || AUDIO_EXTENSION_PATTERN.test(file.name)
}

const SIGNATURE_LENGTH = 12

function asciiAt(head: Uint8Array, offset: number, text: string): boolean {
  if (head.length < offset + text.length) return false
  for (let i = 0; i < text.length; i++) if (head[offset + i] !== text.charCodeAt(i)) return false
  return true
}

/** True when the first bytes open one of the audio formats that the service takes. */
export function matchesAudioSignature(head: Uint8Array): boolean {
  const mpegFrameSync = head.length >= 2 && head[0] === 0xff && (head[1]! & 0xe0) === 0xe0
  return (
    asciiAt(head, 0, 'RIFF') ||
    asciiAt(head, 0, 'ID3') ||
    mpegFrameSync ||
    asciiAt(head, 0, 'fLaC') ||
    asciiAt(head, 0, 'OggS') ||
    (asciiAt(head, 0, 'FORM') && asciiAt(head, 8, 'AIF')) ||
    asciiAt(head, 4, 'ftyp')
  )
}

/** The content test; a file that can't be read is refused. */
export async function hasAudioSignature(file: Blob): Promise<boolean> {
  try {
    const head = new Uint8Array(await file.slice(0, SIGNATURE_LENGTH).arrayBuffer())
    return matchesAudioSignature(head)
  } catch {
    return false
  }
}

/** The files that pass both tests, in input order; the others are dropped without a word. */
export async function filterAudioFiles(files: readonly File[]): Promise<File[]> {
  const named = files.filter(isAcceptedAudioFile)
  const passed = await Promise.all(named.map(hasAudioSignature))
  return named.filter((_, index) => passed[index])
}
