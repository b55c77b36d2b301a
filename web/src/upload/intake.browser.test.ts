import { describe, expect, it, vi } from 'vitest'
import { fixtureBytes } from './fixtures'
import { collectEntryFiles, takeChosenAudioFiles, useAudioDropZone } from './intake'

// Stand-ins for the drop's file-system entries; a folder answers its children in batches, as
// Chromium's reader does (100 at a time), then an empty batch.
function fileEntry(file: File | Error): FileSystemEntry {
  return {
    isFile: true,
    isDirectory: false,
    name: file instanceof File ? file.name : 'unreadable',
    file: (ok: (f: File) => void, fail: (e: Error) => void) => setTimeout(() => (file instanceof File ? ok(file) : fail(file))),
  } as unknown as FileSystemEntry
}

function folderEntry(children: FileSystemEntry[] | Error, batchSize = 100): FileSystemEntry {
  return {
    isFile: false,
    isDirectory: true,
    name: 'folder',
    createReader: () => {
      let next = 0
      return {
        readEntries: (ok: (batch: FileSystemEntry[]) => void, fail: (e: Error) => void) =>
          setTimeout(() => {
            if (children instanceof Error) return fail(children)
            ok(children.slice(next, next + batchSize))
            next += batchSize
          }),
      }
    },
  } as unknown as FileSystemEntry
}

const named = (name: string, content: BlobPart = 'x', type = '') => new File([content], name, { type })

describe('collectEntryFiles', () => {
  it('reads a folder of 250 files until its reader answers an empty batch', async () => {
    const files = Array.from({ length: 250 }, (_, i) => named(`s${i}.wav`))
    const collected = await collectEntryFiles([folderEntry(files.map(fileEntry))])
    expect(collected).toHaveLength(250)
    expect(new Set(collected)).toEqual(new Set(files))
  })

  it('walks nested folders and skips what cannot be read', async () => {
    const tree = [
      fileEntry(named('top.wav')),
      folderEntry([
        fileEntry(named('a.wav')),
        folderEntry([fileEntry(named('deep.wav')), folderEntry([fileEntry(named('deeper.wav'))])]),
        folderEntry(new Error('permission denied')),
        fileEntry(new Error('gone')),
      ]),
    ]
    const names = (await collectEntryFiles(tree)).map((f) => f.name).sort()
    expect(names).toEqual(['a.wav', 'deep.wav', 'deeper.wav', 'top.wav'])
  })
})

function dropOf(entries: (FileSystemEntry | null)[]) {
  const items = entries.map((entry) => ({ webkitGetAsEntry: () => entry }))
  return { preventDefault: vi.fn(), dataTransfer: { items } } as unknown as DragEvent & { preventDefault: ReturnType<typeof vi.fn> }
}

describe('useAudioDropZone', () => {
  it('queues only the audio files of a mixed drop, folders included', async () => {
    const wav = await fixtureBytes('tone.wav')
    const add = vi.fn()
    const zone = useAudioDropZone(add)
    const drop = dropOf([
      fileEntry(named('kick.wav', wav)),
      fileEntry(named('manual.pdf', await fixtureBytes('manual.pdf'), 'application/pdf')),
      null,
      folderEntry([fileEntry(named('Thumbs.db')), fileEntry(named('.snare.wav', wav)), folderEntry([fileEntry(named('hat.wav', wav))])]),
    ])
    zone.onDragOver(drop)
    expect(zone.highlighted.value).toBe(true)
    await zone.onDrop(drop)
    expect(drop.preventDefault).toHaveBeenCalledTimes(2)
    expect(zone.highlighted.value).toBe(false)
    expect(add).toHaveBeenCalledTimes(1)
    expect(add.mock.calls[0]![0].map((f: File) => f.name).sort()).toEqual(['hat.wav', 'kick.wav'])
  })

  it('hands nothing on when no file passes, or the drop has no items', async () => {
    const add = vi.fn()
    const zone = useAudioDropZone(add)
    await zone.onDrop(dropOf([fileEntry(named('notes.txt'))]))
    await zone.onDrop({ preventDefault: () => undefined, dataTransfer: null } as unknown as DragEvent)
    expect(add).not.toHaveBeenCalled()
  })

  it('clears the highlight when the drag leaves', () => {
    const zone = useAudioDropZone(vi.fn())
    zone.onDragOver(dropOf([]))
    zone.onDragLeave()
    expect(zone.highlighted.value).toBe(false)
  })
})

describe('takeChosenAudioFiles', () => {
  it('hands on the chosen audio files and clears the input, so the same choice fires again', async () => {
    const wav = await fixtureBytes('tone.wav')
    const input = document.createElement('input')
    input.type = 'file'
    input.multiple = true
    const choose = () => {
      const transfer = new DataTransfer()
      for (const file of [named('pad.wav', wav), named('song.mp3', 'words', 'audio/mpeg')]) transfer.items.add(file)
      input.files = transfer.files
    }
    const add = vi.fn()
    for (let round = 0; round < 2; round++) {
      choose()
      await takeChosenAudioFiles(input, add)
      expect(input.value).toBe('')
      expect(input.files).toHaveLength(0)
    }
    expect(add.mock.calls.map(([files]) => files.map((f: File) => f.name))).toEqual([['pad.wav'], ['pad.wav']])
  })
})
