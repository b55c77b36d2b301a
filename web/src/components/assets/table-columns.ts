// The widths of the sample table's columns for the width the list has. The window's width alone
// does not tell it: beside the sidebar a wide window leaves the list narrow, and fixed columns
// that it could not hold squeezed the title to a few letters. The title is given its room first;
// the waveform takes what is left up to its full width, the cover and the actions give up their
// spare padding before the tempo column goes, then the waveform goes, and only a list too narrow
// for the title beside the other columns is stacked.
import type { AssetShow } from './asset-view'

/**
 * Room for the first 20 characters of a title at 15 px semibold in Cyrillic, whose letters are
 * wider than Latin ones, with the ellipsis after them and the cell's padding ("Щемящая колыбельная "
 * takes 238 px), and for its play control when shown.
 */
export const TITLE_MIN_WIDTH = 240
const PLAY_CONTROL_WIDTH = 32
export const WAVEFORM_MIN_WIDTH = 96
export const WAVEFORM_MAX_WIDTH = 250
const SELECT_WIDTH = 32
const TIME_WIDTH = 64
const KEY_WIDTH = 56
const BPM_WIDTH = 80
/** The cover with its cell's padding, at the full and at the tight width. */
const COVER_WIDTHS = [80, 68] as const
/** An action button with its gap, and the cell's padding beside them. */
const ACTION_BUTTON_WIDTH = 30
const ACTIONS_PADDING = 12
const ACTIONS_FULL_WIDTH = 144

/** Column widths in px; 0 for a column left out. The title column takes the rest. */
export interface TableColumns {
  select: number
  cover: number
  waveform: number
  time: number
  key: number
  bpm: number
  actions: number
}

export interface TableColumnsInput {
  /** The list's own width. */
  width: number
  flags: AssetShow
  selectable: boolean
  /** The window is wide enough for the tempo column at all (from 1024 px). */
  tempoColumnAllowed: boolean
  /** Buttons in the actions cell (favourite, download, menu and an edit button when given). */
  actionButtons: number
}

/** The columns that let every part of a row show unclipped, or null when only the stacked list can. */
export function tableColumns({ width, flags, selectable, tempoColumnAllowed, actionButtons }: TableColumnsInput): TableColumns | null {
  const titleMin = flags.filename ? TITLE_MIN_WIDTH + (flags.play && !flags.cover ? PLAY_CONTROL_WIDTH : 0) : 0
  const tightActions = actionButtons * ACTION_BUTTON_WIDTH + ACTIONS_PADDING
  const attempts = [
    { cover: COVER_WIDTHS[0], actions: Math.max(ACTIONS_FULL_WIDTH, tightActions), bpm: true },
    { cover: COVER_WIDTHS[1], actions: tightActions, bpm: true },
    { cover: COVER_WIDTHS[1], actions: tightActions, bpm: false },
  ]
  const columnsOf = (attempt: (typeof attempts)[number]): TableColumns => ({
    select: selectable ? SELECT_WIDTH : 0,
    cover: flags.cover ? attempt.cover : 0,
    waveform: 0,
    time: flags.time ? TIME_WIDTH : 0,
    key: flags.key ? KEY_WIDTH : 0,
    bpm: flags.bpm && tempoColumnAllowed && attempt.bpm ? BPM_WIDTH : 0,
    actions: attempt.actions,
  })
  const spareOf = (columns: TableColumns) =>
    width - (columns.select + columns.cover + columns.time + columns.key + columns.bpm + columns.actions) - titleMin
  for (const attempt of attempts) {
    const columns = columnsOf(attempt)
    const spare = spareOf(columns)
    if (!flags.waveform) {
      if (spare >= 0) return columns
      continue
    }
    if (spare < WAVEFORM_MIN_WIDTH) continue
    columns.waveform = Math.min(WAVEFORM_MAX_WIDTH, spare)
    return columns
  }
  // The narrow table, without the waveform, before the stacked list.
  const narrow = columnsOf(attempts[attempts.length - 1]!)
  return flags.waveform && spareOf(narrow) >= 0 ? narrow : null
}
