// The cookie notice's element while it is shown, for the layers that must stay clear of it.
import { shallowRef } from 'vue'

export const cookieNoticeElement = shallowRef<HTMLElement | null>(null)
