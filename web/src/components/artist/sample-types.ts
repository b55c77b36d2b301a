import type { SampleType } from '@/types/records'

/** The sample types of the artist's and the administration's forms; a form starts with the first. */
export const SAMPLE_TYPE_OPTIONS: readonly { value: SampleType; label: string }[] = [
  { value: 'loop', label: 'Loop' },
  { value: 'one_shot', label: 'One-shot' },
  { value: 'preset', label: 'Preset' },
]
