import { describe, expect, it } from 'vitest'
import { SHOW_ALL } from './asset-view'
import { TITLE_MIN_WIDTH, WAVEFORM_MAX_WIDTH, WAVEFORM_MIN_WIDTH, tableColumns, type TableColumns } from './table-columns'

const titleWidth = (width: number, columns: TableColumns) =>
  width - (columns.select + columns.cover + columns.waveform + columns.time + columns.key + columns.bpm + columns.actions)

describe('the sample table for the width of its list', () => {
  // The list's widths beside the sidebar in windows of 800, 1024, 1100, 1280 and 1920 px, and a
  // 640 px window without it.
  it.each([
    { width: 480, wide: false, table: false },
    { width: 530, wide: false, table: true, bpm: false, waveform: 0 },
    { width: 570, wide: false, table: true, bpm: false, waveform: 0 },
    { width: 624, wide: false, table: true, bpm: false, waveform: 0 },
    { width: 714, wide: true, table: true, bpm: true },
    { width: 790, wide: true, table: true, bpm: true },
    { width: 970, wide: true, table: true, bpm: true, waveform: WAVEFORM_MAX_WIDTH },
    { width: 1610, wide: true, table: true, bpm: true, waveform: WAVEFORM_MAX_WIDTH },
  ])('$width px: a table $table, the title never squeezed', ({ width, wide, table, bpm, waveform }) => {
    const columns = tableColumns({ width, flags: SHOW_ALL, selectable: false, tempoColumnAllowed: wide, actionButtons: 3 })
    expect(columns !== null).toBe(table)
    if (!columns) return
    expect(titleWidth(width, columns)).toBeGreaterThanOrEqual(TITLE_MIN_WIDTH)
    // The waveform shows at its least width or not at all (the narrow table).
    if (waveform === 0) expect(columns.waveform).toBe(0)
    else expect(columns.waveform).toBeGreaterThanOrEqual(WAVEFORM_MIN_WIDTH)
    expect(columns.bpm > 0).toBe(bpm)
    if (waveform) expect(columns.waveform).toBe(waveform)
  })

  it('keeps the full columns where there is room, and gives the spare padding up before the tempo', () => {
    const at = (width: number) => tableColumns({ width, flags: SHOW_ALL, selectable: false, tempoColumnAllowed: true, actionButtons: 3 })!
    expect(at(1200)).toMatchObject({ cover: 80, actions: 144, bpm: 80, waveform: WAVEFORM_MAX_WIDTH })
    expect(at(714)).toMatchObject({ cover: 68, actions: 102, bpm: 80 })
    expect(at(600)).toMatchObject({ cover: 68, actions: 102, bpm: 0 })
  })

  it('makes room for the play control beside a title without a cover, and for an edit button', () => {
    const flags = { ...SHOW_ALL, cover: false }
    const columns = tableColumns({ width: 640, flags, selectable: true, tempoColumnAllowed: true, actionButtons: 4 })!
    expect(columns).toMatchObject({ select: 32, cover: 0, actions: 132 })
    expect(titleWidth(640, columns)).toBeGreaterThanOrEqual(TITLE_MIN_WIDTH + 32)
  })
})
