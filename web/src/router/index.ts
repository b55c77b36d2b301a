import { createRouter, createWebHistory } from 'vue-router'
import { installNavigationHooks } from './hooks'
import { routes } from './routes'

export { openToAnyone, registerDockPlayerReset } from './hooks'
export { routes } from './routes'

export const router = createRouter({ history: createWebHistory('/'), routes })
installNavigationHooks(router)
