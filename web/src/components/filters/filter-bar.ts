// The filter bar's editing rules: a working copy of the applied model that the controls edit,
// explicit actions that apply it at once, and everything else applied after a pause.
import { computed, ref, watch, type Ref } from 'vue'
import { useTimeoutFn } from '@vueuse/core'
import {
  BPM_MAX,
  BPM_MIN,
  composeKey,
  CONTROL_APPLY_DELAY,
  copyFilterModel,
  defaultFilterModel,
  filterModelDiffers,
  parseKey,
  tagString,
  termChangedSignificantly,
  TEXT_APPLY_DELAY,
  type FilterModel,
  type FilterSampleType,
  type KeyMode,
} from './model'

export interface FilterBarOptions {
  /** The applied model as the section holds it; read again whenever it changes. */
  applied: () => FilterModel
  /** Called with the new applied model after every apply. */
  onApply: (model: FilterModel) => void
  /** Called when an apply has been scheduled or a submit made. */
  onSearchStart: () => void
}

/** A tempo pair as the number fields leave it: an emptied field counts as its default bound. */
export type TempoPair = [number | null | undefined, number | null | undefined]

function wholeWithin(value: number | null | undefined, min: number, max: number, fallback: number): number {
  if (value === null || value === undefined || !Number.isFinite(value)) return fallback
  return Math.min(max, Math.max(min, Math.round(value)))
}

/** The tempo bounds a pair stands for: whole numbers, "От" from 0 up, "До" from 0 to 200. */
export function normalizeTempo(pair: TempoPair): [number, number] {
  return [wholeWithin(pair[0], BPM_MIN, Infinity, BPM_MIN), wholeWithin(pair[1], BPM_MIN, BPM_MAX, BPM_MAX)]
}

export function useFilterBar(options: FilterBarOptions) {
  const applied = ref<FilterModel>(copyFilterModel(options.applied()))
  const working = ref<FilterModel>(copyFilterModel(applied.value))
  const tempo = ref<TempoPair>([...applied.value.bpm])
  const keyNote = ref<string | null>(null)
  const keyMode = ref<KeyMode | null>(null)

  // For the automatic apply: the working copy as last examined, its tag string, and the last
  // search text seen. The model the bar starts with is the one its owner searches first.
  let snapshot = copyFilterModel(applied.value)
  let snapshotTags = tagString(snapshot.tags)
  let lastSearchText = snapshot.searchTerm

  // A model that is applied already is no change for the automatic rule to apply again.
  function takeSnapshot(model: FilterModel): void {
    snapshot = copyFilterModel(model)
    snapshotTags = tagString(model.tags)
    lastSearchText = model.searchTerm
  }

  function apply(): void {
    const model = copyFilterModel(working.value)
    applied.value = model
    takeSnapshot(model)
    options.onApply(model)
  }

  const textApply = useTimeoutFn(apply, TEXT_APPLY_DELAY, { immediate: false })
  const controlApply = useTimeoutFn(apply, CONTROL_APPLY_DELAY, { immediate: false })

  /** An apply is scheduled: the clicks of this wait join it. */
  const pending = computed(() => textApply.isPending.value || controlApply.isPending.value)

  function stopTimers(): void {
    textApply.stop()
    controlApply.stop()
  }

  // An explicit action applies everything pending, so no timer may apply it a second time.
  function applyNow(): void {
    stopTimers()
    apply()
  }

  // A new applied model from outside (the URL, the sticky bar, a tag clicked in a row) replaces the
  // working copy and is searched for already: what the timers held is gone, and the automatic rule
  // takes the model as its snapshot.
  watch(
    options.applied,
    (model) => {
      stopTimers()
      applied.value = copyFilterModel(model)
      working.value = copyFilterModel(model)
      tempo.value = [...model.bpm]
      takeSnapshot(model)
    },
    { deep: true },
  )

  watch(
    () => working.value.key,
    (key) => {
      const parsed = parseKey(key)
      keyNote.value = parsed.note
      keyMode.value = parsed.mode
    },
    { immediate: true },
  )

  watch(
    working,
    (copy) => {
      const tags = tagString(copy.tags)
      const taken = copyFilterModel(copy)
      if (!filterModelDiffers(copy, applied.value) && tags === snapshotTags) return
      if (copy.searchTerm !== snapshot.searchTerm) {
        // A different search drops the tags picked for the old one; this edit comes round again.
        if (termChangedSignificantly(lastSearchText, copy.searchTerm)) copy.tags = []
        lastSearchText = copy.searchTerm
        options.onSearchStart()
        textApply.start()
      } else {
        options.onSearchStart()
        controlApply.start()
      }
      snapshot = taken
      snapshotTags = tags
    },
    { deep: true },
  )

  function submitText(): void {
    if (working.value.searchTerm === '') return
    options.onSearchStart()
    applyNow()
  }

  function clearAll(): void {
    working.value = defaultFilterModel()
    tempo.value = [BPM_MIN, BPM_MAX]
    keyNote.value = null
    keyMode.value = null
    applyNow()
  }

  // A search still running is no reason to wait: the next one replaces it, with every change.
  function canApplyTempo(): boolean {
    const [min, max] = normalizeTempo(tempo.value)
    return min !== applied.value.bpm[0] || max !== applied.value.bpm[1]
  }

  function applyTempo(): void {
    const bounds = normalizeTempo(tempo.value)
    tempo.value = [...bounds]
    working.value.bpm = bounds
    applyNow()
  }

  function removeTempo(): void {
    tempo.value = [BPM_MIN, BPM_MAX]
    working.value.bpm = [BPM_MIN, BPM_MAX]
    applyNow()
  }

  /** Enter outside any text field applies pending changes. */
  function applyIfChanged(): void {
    if (filterModelDiffers(working.value, applied.value)) applyNow()
  }

  function composeWorkingKey(): void {
    if (keyNote.value !== null && keyMode.value === null) keyMode.value = 'major'
    working.value.key = composeKey(keyNote.value, keyMode.value)
  }

  function selectNote(note: string): void {
    if (note === keyNote.value) return
    keyNote.value = note
    composeWorkingKey()
  }

  function selectMode(mode: KeyMode): void {
    keyMode.value = mode
    composeWorkingKey()
  }

  function removeKey(): void {
    working.value.key = null
    keyNote.value = null
    keyMode.value = null
  }

  function selectSampleType(value: FilterSampleType | null): void {
    working.value.sample_type = value
  }

  function toggleTag(id: number): void {
    const tags = working.value.tags
    if (tags.includes(id)) working.value.tags = tags.filter((tag) => tag !== id)
    else working.value.tags = [...tags, id]
  }

  function addTag(id: number): void {
    if (!working.value.tags.includes(id)) working.value.tags = [...working.value.tags, id]
  }

  function removeTag(id: number): void {
    working.value.tags = working.value.tags.filter((tag) => tag !== id)
  }

  return {
    applied: applied as Readonly<Ref<FilterModel>>,
    working,
    pending,
    tempo,
    keyNote: keyNote as Readonly<Ref<string | null>>,
    keyMode: keyMode as Readonly<Ref<KeyMode | null>>,
    submitText,
    clearAll,
    canApplyTempo,
    applyTempo,
    removeTempo,
    applyIfChanged,
    selectNote,
    selectMode,
    removeKey,
    selectSampleType,
    toggleTag,
    addTag,
    removeTag,
  }
}

export type FilterBar = ReturnType<typeof useFilterBar>
