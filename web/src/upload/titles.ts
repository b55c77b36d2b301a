// Sample fields derived from the name a file had when it was chosen.
import { settings } from '@/config'
import type { SampleType } from '@/types/records'
import { AUDIO_EXTENSION_PATTERN } from './audio'

function withoutAudioExtension(name: string): string {
  return name.replace(AUDIO_EXTENSION_PATTERN, '')
}

/** The artist's title: the name without its audio extension, each run of white space as "_". */
export function titleFromFileName(name: string): string {
  return withoutAudioExtension(name).replace(/\s+/g, '_')
}

function escapePattern(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')
}

/**
 * One match of any handle with the blanks, hyphens and underscores around it. Alternatives keep
 * the list's order, so at one position the first listed handle wins. Null for an empty list,
 * which would otherwise match the empty text everywhere.
 */
export function watermarkPattern(handles: readonly string[]): RegExp | null {
  if (handles.length === 0) return null
  return new RegExp(`[_\\-\\s]*(?:${handles.map(escapePattern).join('|')})[_\\-\\s]*`, 'gi')
}

/** The outside channel handles of the build settings. */
export const WATERMARK_PATTERN = watermarkPattern(settings.watermark_tags)

/** The administrator's title: as the artist's, without outside channel handles and stray separators. */
export function cleanSampleTitle(name: string, watermarks: RegExp | null = WATERMARK_PATTERN): string {
  let title = withoutAudioExtension(name)
  if (watermarks !== null) title = title.replace(watermarks, '_')
  title = title
    .replace(/\s+/g, '_')
    .replace(/_{2,}/g, '_')
    .replace(/^[_-]+|[_-]+$/g, '')
  return title === '' ? 'sample' : title
}

// Substrings, found also inside longer words ("white" and "chat" hold "hat").
const ONE_SHOT_WORDS = /one[\s\S]?shot|hit|stab|kick|snare|clap|hat|perc|snap|rimshot|crash|shaker|impact|fx|sfx|fill|chop/
const PRESET_WORDS = /preset|patch|instrument|synth[\s\S]?sound/

/** A guess from the whole lower-cased name: one-shot words first, then preset words, else a loop. */
export function guessSampleType(name: string): SampleType {
  const lower = name.toLowerCase()
  if (ONE_SHOT_WORDS.test(lower)) return 'one_shot'
  if (PRESET_WORDS.test(lower)) return 'preset'
  return 'loop'
}
