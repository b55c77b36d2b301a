// The search filter model that the samples section owns and the filter bar edits, with the rules
// every user of it shares: defaults, copies, comparison and the key's text form.
import type { TagCategory } from '@/types/records'

export type FilterSampleType = 'loop' | 'one_shot'

export interface FilterModel {
  searchTerm: string
  /** Selected tag ids; how they combine is the service's rule. */
  tags: number[]
  /** Tempo range; a minimum of `BPM_MIN` and a maximum of `BPM_MAX` set no bound. */
  bpm: [number, number]
  /** A note name, with "m" appended for minor, or null. */
  key: string | null
  sample_type: FilterSampleType | null
}

export const BPM_MIN = 0
export const BPM_MAX = 200

export const TAG_PAGE_SIZE = 24
export const AUTOCOMPLETE_LIMIT = 10
/** Pause after typing before the text applies. */
export const TEXT_APPLY_DELAY = 700
/** Pause after the other controls, so quick successive clicks lead to one search. */
export const CONTROL_APPLY_DELAY = 300
export const TAG_SEARCH_DELAY = 300
export const SUGGESTION_DELAY = 250
export const SUGGESTION_MIN_LENGTH = 2

export function defaultFilterModel(): FilterModel {
  return { searchTerm: '', tags: [], bpm: [BPM_MIN, BPM_MAX], key: null, sample_type: null }
}

/** A copy with arrays of its own, so edits of one never reach the other. */
export function copyFilterModel(model: FilterModel): FilterModel {
  return { ...model, tags: [...model.tags], bpm: [model.bpm[0], model.bpm[1]] }
}

export function isDefaultBpm(bpm: readonly [number, number]): boolean {
  return bpm[0] === BPM_MIN && bpm[1] === BPM_MAX
}

/** The tag ids sorted and joined with ",": equal for the same selection in any order. */
export function tagString(tags: readonly number[]): string {
  return [...tags].sort((a, b) => a - b).join(',')
}

/** Whether applying `working` would change `applied`; the tempo has its own apply button. */
export function filterModelDiffers(working: FilterModel, applied: FilterModel): boolean {
  return (
    tagString(working.tags) !== tagString(applied.tags) ||
    working.searchTerm !== applied.searchTerm ||
    working.key !== applied.key ||
    working.sample_type !== applied.sample_type
  )
}

/** Whether anything is set: tags, a tempo bound, text, a key or a type. */
export function hasActiveFilters(model: FilterModel): boolean {
  return (
    model.tags.length > 0 || !isDefaultBpm(model.bpm) || model.searchTerm !== '' || !!model.key || model.sample_type !== null
  )
}

/**
 * Whether the new text is a different search rather than an edit of the old one: more than half
 * of the positions differ. An empty text on either side never counts.
 */
export function termChangedSignificantly(oldText: string, newText: string): boolean {
  if (oldText === '' || newText === '') return false
  const length = Math.max(oldText.length, newText.length)
  let differing = 0
  for (let i = 0; i < length; i++) if (oldText[i] !== newText[i]) differing++
  return differing / length > 0.5
}

export type KeyMode = 'major' | 'minor'

export const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'] as const
export type NoteName = (typeof NOTE_NAMES)[number]

export interface PianoKey {
  note: NoteName
  kind: 'white' | 'black'
  /** Equal temperament, A = 440 Hz, octave 4, rounded to two decimals. */
  frequency: number
}

const A4_INDEX = NOTE_NAMES.indexOf('A')

export const PIANO_KEYS: readonly PianoKey[] = NOTE_NAMES.map((note, index) => ({
  note,
  kind: note.endsWith('#') ? 'black' : 'white',
  frequency: Math.round(440 * 2 ** ((index - A4_INDEX) / 12) * 100) / 100,
}))

export function isNoteName(text: string): text is NoteName {
  return (NOTE_NAMES as readonly string[]).includes(text)
}

/** The key editor's reading of a key: "C#m" is C# minor, "C#" is C# major, nothing is neither. */
export function parseKey(key: string | null): { note: string | null; mode: KeyMode | null } {
  if (!key) return { note: null, mode: null }
  if (key.endsWith('m')) return { note: key.slice(0, -1), mode: 'minor' }
  return { note: key, mode: 'major' }
}

/** The key text for a note and mode; a note without a mode is major, no note is no key. */
export function composeKey(note: string | null, mode: KeyMode | null): string | null {
  if (!note) return null
  return (mode ?? 'major') === 'minor' ? `${note}m` : note
}

export interface TagCategoryInfo {
  id: TagCategory
  label: string
  /** Chip colours: a translucent dark background with light text. */
  chipClass: string
}

export const TAG_CATEGORIES: readonly TagCategoryInfo[] = [
  { id: 'genre', label: 'Жанр', chipClass: 'bg-pink-900/60 text-pink-100 hover:bg-pink-900/80' },
  { id: 'instrument', label: 'Инструмент', chipClass: 'bg-blue-900/60 text-blue-100 hover:bg-blue-900/80' },
  { id: 'mood', label: 'Настроение', chipClass: 'bg-green-900/60 text-green-100 hover:bg-green-900/80' },
  { id: 'character', label: 'Характер', chipClass: 'bg-amber-900/60 text-amber-100 hover:bg-amber-900/80' },
  { id: 'other', label: 'Другое', chipClass: 'bg-zinc-700/60 text-zinc-100 hover:bg-zinc-700/80' },
]

export function tagCategoryInfo(category: string): TagCategoryInfo | undefined {
  return TAG_CATEGORIES.find((info) => info.id === category)
}

export const FILTER_SAMPLE_TYPES: readonly { value: FilterSampleType | null; label: string }[] = [
  { value: null, label: 'Все' },
  { value: 'loop', label: 'Loop' },
  { value: 'one_shot', label: 'One-shot' },
]

export function sampleTypeLabel(value: FilterSampleType | null): string {
  return FILTER_SAMPLE_TYPES.find((option) => option.value === value)?.label ?? 'Все'
}
