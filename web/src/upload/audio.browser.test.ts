import { describe, expect, it } from 'vitest'
import { filterAudioFiles, hasAudioSignature, isAcceptedAudioFile } from './audio'
import { fixtureFile } from './fixtures'

const bytes = (...parts: (string | number[])[]) =>
  new Uint8Array(parts.flatMap((part) => (typeof part === 'string' ? [...part].map((c) => c.charCodeAt(0)) : part)))

describe('isAcceptedAudioFile', () => {
  it.each([
    ['.hidden.wav', 'audio/wav', false],
    ['.DS_Store', '', false],
    ['kick.WAV', '', true],
    ['noext', 'audio/mpeg', true],
    ['x.aac', '', true],
    ['take.Opus', '', true],
    ['loop.wav.bak', '', false],
    ['Thumbs.db', '', false],
    ['notes.txt', 'text/plain', false],
    ['wav', '', false],
  ])('%s (%s): %s', (name, type, accepted) => {
    expect(isAcceptedAudioFile(new File(['x'], name, { type }))).toBe(accepted)
  })
})

describe('hasAudioSignature', () => {
  it.each([
    'tone.wav',
    'tone-24bit-48k.wav',
    'tone-id3.mp3',
    'tone-notag.mp3',
    'tone.flac',
    'tone.ogg',
    'tone.aiff',
    'tone.aifc',
  ])('accepts the real file %s', async (name) => {
    expect(await hasAudioSignature(await fixtureFile(name))).toBe(true)
  })

  it.each(['notes.txt', 'manual.pdf', 'thumb.png'])('refuses the real file %s', async (name) => {
    expect(await hasAudioSignature(await fixtureFile(name, 'song.mp3', 'audio/mpeg'))).toBe(false)
  })

  it.each([
    ['a WebP picture (RIFF)', bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8 '), true],
    ['a 3-byte "ID3"', bytes('ID3'), true],
    ['an MPEG frame sync alone', bytes([0xff, 0xe3]), true],
    ['an ADTS header', bytes([0xff, 0xf1, 0x50, 0x80]), true],
    ['an M4A "ftyp" box', bytes([0, 0, 0, 0x20], 'ftypM4A '), true],
    ['AIFF with any 12th byte', bytes('FORM', [0, 0, 0, 0], 'AIFZ'), true],
    ['FORM of another kind', bytes('FORM', [0, 0, 0, 0], 'ILBM'), false],
    ['FORM cut short', bytes('FORM', [0, 0, 0, 0], 'AI'), false],
    ['a JPEG', bytes([0xff, 0xd8, 0xff, 0xe0]), false],
    ['a lone 0xFF', bytes([0xff]), false],
    ['"RIF"', bytes('RIF'), false],
    ['nothing', bytes(), false],
  ])('%s: %s', async (_, head, accepted) => {
    expect(await hasAudioSignature(new Blob([head]))).toBe(accepted)
  })

  it('refuses a file that cannot be read', async () => {
    const unreadable = { slice: () => ({ arrayBuffer: () => Promise.reject(new Error('gone')) }) } as unknown as Blob
    expect(await hasAudioSignature(unreadable)).toBe(false)
  })
})

describe('filterAudioFiles', () => {
  it('keeps, in input order, the files that pass both tests', async () => {
    const files = [
      await fixtureFile('tone.ogg', 'b.ogg'),
      await fixtureFile('notes.txt', 'song.mp3', 'audio/mpeg'),
      await fixtureFile('tone.wav', '.hidden.wav', 'audio/wav'),
      await fixtureFile('manual.pdf', 'manual.pdf', 'application/pdf'),
      new File([bytes('RIFF', [0, 0, 0, 0], 'WEBPVP8 ')], 'x.wav'),
      await fixtureFile('tone-id3.mp3', 'a.mp3', 'audio/mpeg'),
      new File([], 'empty.wav', { type: 'audio/wav' }),
    ]
    expect((await filterAudioFiles(files)).map((f) => f.name)).toEqual(['b.ogg', 'x.wav', 'a.mp3'])
  })
})
