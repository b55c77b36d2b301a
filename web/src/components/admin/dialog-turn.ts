import { ref, watch, type Ref } from 'vue'

/**
 * The turns of one editing dialog: every opening and every closing ends the turn before it. A save
 * started in one turn that answers after the user has moved on (cancelled, opened another item)
 * must not close, reset or report into the dialog now shown. The opener calls `next` before it
 * fills the fields; a closing ends the turn by itself.
 */
export function useDialogTurn(open: Ref<boolean>) {
  let turn = 0
  /** The save of the current turn is on its way; a later turn starts idle. */
  const saving = ref(false)

  function next(): void {
    turn++
    saving.value = false
  }
  watch(open, (isOpen) => {
    if (!isOpen) next()
  })

  /** Tells, after every await, whether the turn it was asked in still holds. */
  function mark(): () => boolean {
    const mine = turn
    return () => mine === turn
  }

  /** Starts this turn's save. */
  function beginSave(): () => boolean {
    saving.value = true
    return mark()
  }

  /** Ends a save started by `beginSave`, leaving a later turn's state alone. */
  function endSave(current: () => boolean): void {
    if (current()) saving.value = false
  }

  return { saving, next, mark, beginSave, endSave }
}
