// The one toast list of the administration area. It belongs to this module, not to a page, so
// toasts survive navigation between admin pages and every page appends to the same list.
import { readonly, shallowRef, type DeepReadonly, type Ref } from 'vue'

export type ToastType = 'ok' | 'err' | 'info'

export interface Toast {
  id: number
  message: string
  type: ToastType
}

/** How long each toast stays, counted from its own appearance. */
export const TOAST_LIFETIME_MS = 3500

const list = shallowRef<Toast[]>([])
let lastId = 0

function remove(id: number): void {
  list.value = list.value.filter((entry) => entry.id !== id)
}

function toast(message: string, type: ToastType = 'info'): void {
  const id = ++lastId
  list.value = [...list.value, { id, message, type }]
  // One timer per toast: a later toast never changes an earlier one's life.
  setTimeout(() => remove(id), TOAST_LIFETIME_MS)
}

const toasts = readonly(list) as Readonly<Ref<DeepReadonly<Toast[]>>>

/** The shared toast list; only the toast stack reads it. */
export function getAdminToasts(): Readonly<Ref<DeepReadonly<Toast[]>>> {
  return toasts
}

export function useAdminToast() {
  return { toasts, toast, remove }
}
