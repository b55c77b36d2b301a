import { describe, expect, it } from 'vitest'
import { settings } from '@/config'
import { cleanSampleTitle, guessSampleType, titleFromFileName, watermarkPattern } from './titles'

describe('sample titles from file names', () => {
  it.each([
    // name, artist's title, administrator's title
    ['My Loop  01.wav', 'My_Loop_01', 'My_Loop_01'],
    ['beat.mp3.wav', 'beat.mp3', 'beat.mp3'],
    ['Bass.FLAC', 'Bass', 'Bass'],
    ['notes.txt', 'notes.txt', 'notes.txt'],
    ['  Kick  .wav', '_Kick_', 'Kick'],
    ['Dark Pad - @samples_daily.wav', 'Dark_Pad_-_@samples_daily', 'Dark_Pad'],
    ['@LoopLab.wav', '@LoopLab', 'sample'],
    ['Snare @LOOPLAB_-_ 02.aif', 'Snare_@LOOPLAB_-__02', 'Snare_02'],
    ['Bass@808VaultHeavy.ogg', 'Bass@808VaultHeavy', 'Bass_Heavy'],
    ['--Clap__ __.wav', '--Clap_____', 'Clap'],
    ['Lead @unlisted.wav', 'Lead_@unlisted', 'Lead_@unlisted'],
    ['.wav', '', 'sample'],
    ['', '', 'sample'],
  ])('%j: artist %j, administrator %j', (name, artist, admin) => {
    expect(titleFromFileName(name)).toBe(artist)
    expect(cleanSampleTitle(name)).toBe(admin)
  })

  it('takes the handles from the build settings', () => {
    expect(settings.watermark_tags.length).toBeGreaterThan(0)
    for (const handle of settings.watermark_tags) expect(cleanSampleTitle(`Pad ${handle}.wav`)).toBe('Pad')
  })

  it.each([
    [['@Loop', '@LoopLab'], 'x @LoopLab y.wav', 'x_Lab_y'],
    [['@LoopLab', '@Loop'], 'x @LoopLab y.wav', 'x_y'],
    [['@a.b'], 'x @axb.wav', 'x_@axb'],
    [['@a.b'], 'x @a.b.wav', 'x'],
    [[], 'a b.wav', 'a_b'],
  ])('with the handles %j turns %j into %j', (handles, name, title) => {
    expect(cleanSampleTitle(name, watermarkPattern(handles))).toBe(title)
  })
})

describe('guessSampleType', () => {
  it.each([
    ['Kick_01.wav', 'one_shot'],
    ['Chat Loop.wav', 'one_shot'],
    ['White Noise.wav', 'one_shot'],
    ['One Shot Bass.wav', 'one_shot'],
    ['oneshot.wav', 'one_shot'],
    ['one--shot.wav', 'loop'],
    ['Riser SFX.wav', 'one_shot'],
    ['preset fx.wav', 'one_shot'],
    ['Synth Sound 3.wav', 'preset'],
    ['Lead Patch.wav', 'preset'],
    ['INSTRUMENT.aif', 'preset'],
    ['Pad Loop 90.wav', 'loop'],
    ['Groove.wav', 'loop'],
  ])('%s is a %s', (name, type) => {
    expect(guessSampleType(name)).toBe(type)
  })
})
