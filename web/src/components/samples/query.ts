// How the samples section's filter model travels: in the page's address query, and as the
// catalogue search request.
import type { LocationQuery, LocationQueryRaw } from 'vue-router'
import type { SampleQuery } from '@/types/records'
import { BPM_MAX, BPM_MIN, defaultFilterModel, type FilterModel, type FilterSampleType } from '@/components/filters/model'

/** The address of the search page, which starts its search before its code is in. */
export const SEARCH_PATH = '/search'

// A repeated key arrives as a list; its first value counts.
function firstValue(value: LocationQuery[string] | undefined): string | null {
  const first = Array.isArray(value) ? value[0] : value
  return typeof first === 'string' ? first : null
}

// A whole number from the start of the text, as a tempo bound; no number and 0 both leave the bound open.
function readBound(value: LocationQuery[string] | undefined, open: number): number {
  const read = Number.parseInt(firstValue(value) ?? '', 10)
  return Number.isNaN(read) || read === 0 ? open : read
}

function readSampleType(value: LocationQuery[string] | undefined): FilterSampleType | null {
  const text = firstValue(value)
  return text === 'loop' || text === 'one_shot' ? text : null
}

function readTags(value: LocationQuery[string] | undefined): number[] {
  const text = firstValue(value)
  if (!text) return []
  return text
    .split(',')
    .filter((piece) => piece !== '')
    .map(Number)
    .filter((id) => Number.isFinite(id))
}

/** The filter model an address query stands for; every key it lacks takes its default. */
export function filterModelFromQuery(query: LocationQuery): FilterModel {
  const model = defaultFilterModel()
  model.searchTerm = firstValue(query.q) ?? ''
  model.tags = readTags(query.tags)
  model.bpm = [readBound(query.bpm_min, BPM_MIN), readBound(query.bpm_max, BPM_MAX)]
  model.key = firstValue(query.key)
  model.sample_type = readSampleType(query.sample_type)
  return model
}

/** The address query of a filter model: only the keys that differ from the defaults. */
export function queryFromFilterModel(model: FilterModel): LocationQueryRaw {
  const query: Record<string, string> = {}
  if (model.searchTerm !== '') query.q = model.searchTerm
  if (model.tags.length > 0) query.tags = model.tags.join(',')
  if (model.bpm[0] !== BPM_MIN) query.bpm_min = String(model.bpm[0])
  if (model.bpm[1] !== BPM_MAX) query.bpm_max = String(model.bpm[1])
  if (model.key) query.key = model.key
  if (model.sample_type) query.sample_type = model.sample_type
  return query
}

/** Whether an address query holds exactly the keys and values of a query the section writes. */
export function sameQuery(query: LocationQuery, written: LocationQueryRaw): boolean {
  const keys = Object.keys(query)
  return keys.length === Object.keys(written).length && keys.every((key) => query[key] === written[key])
}

/** The catalogue search of a filter model; parameters without a value are left out. */
export function sampleSearchRequest(model: FilterModel, packId?: string): SampleQuery {
  const request: SampleQuery = {}
  if (model.searchTerm !== '') request.q = model.searchTerm
  if (model.tags.length > 0) request.tags = [...model.tags]
  if (model.bpm[0] !== BPM_MIN) request.bpm_min = model.bpm[0]
  if (model.bpm[1] !== BPM_MAX) request.bpm_max = model.bpm[1]
  if (model.key) request.key = model.key
  if (model.sample_type) request.sample_type = model.sample_type
  if (packId) request.pack_id = packId
  return request
}

/** Nothing to search for: no text beyond blanks, no tags, no tempo bound, key or type. */
export function isEmptyFilterModel(model: FilterModel): boolean {
  return (
    model.searchTerm.trim() === '' &&
    model.tags.length === 0 &&
    model.bpm[0] === BPM_MIN &&
    model.bpm[1] === BPM_MAX &&
    !model.key &&
    model.sample_type === null
  )
}
