import { inject, provide, type ComputedRef, type InjectionKey, type Ref } from 'vue'

export const SIDEBAR_COOKIE_NAME = 'sidebar_state'
export const SIDEBAR_COOKIE_MAX_AGE = 60 * 60 * 24 * 7
export const SIDEBAR_WIDTH = '16rem'
export const SIDEBAR_WIDTH_MOBILE = '18rem'
export const SIDEBAR_KEYBOARD_SHORTCUT = 'b'
export const SIDEBAR_MOBILE_QUERY = '(max-width: 768px)'

export interface SidebarContext {
  state: ComputedRef<'expanded' | 'collapsed'>
  open: Ref<boolean>
  setOpen: (value: boolean) => void
  isMobile: Ref<boolean>
  openMobile: Ref<boolean>
  setOpenMobile: (value: boolean) => void
  toggleSidebar: () => void
}

const key: InjectionKey<SidebarContext> = Symbol('sidebar')

export function provideSidebarContext(context: SidebarContext): void {
  provide(key, context)
}

export function useSidebar(): SidebarContext {
  const context = inject(key)
  if (!context) throw new Error('useSidebar must be used within a SidebarProvider')
  return context
}
