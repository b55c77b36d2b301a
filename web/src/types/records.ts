// The catalogue records as the service's API hands them out, taken from the API contract. The front
// end never builds them; it reads them and writes only `is_favorite` on its own copies.
import type { components, paths } from '@/api/schema'

type Schemas = components['schemas']

export type TagCategory = Schemas['TagCategory']
export type SampleType = Schemas['SampleType']
export type ModerationStatus = Schemas['ModerationStatus']
export type ProcessingStatus = Schemas['ProcessingStatus']

export type TagRecord = Schemas['TagRecord']
export type SampleRecord = Schemas['SampleRecord']
/** The pack a sample belongs to, as a sample record carries it. */
export type SamplePackRef = Schemas['SamplePackRef']
/** One pack; the owner's single-pack answer adds its samples. */
export type SamplePackRecord = Schemas['SamplePackRecord'] & { samples?: SampleRecord[] }

/** The envelope of every paged answer. */
export interface PagedList<T> {
  items: T[]
  total: number
  page: number
  limit: number
  total_pages?: number
  suggested_tags?: TagRecord[]
}

/** Query keys of the catalogue search; keys without a value are not sent. */
export type SampleQuery = NonNullable<paths['/api/v1/samples']['get']['parameters']['query']>
