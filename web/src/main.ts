import { createPinia } from 'pinia'
import { createApp } from 'vue'
import { loadTokens } from '@/api'
import App from './App.vue'
import { router } from './router'

// The first guard run and the first session check must see the persisted tokens.
await loadTokens()

createApp(App).use(createPinia()).use(router).mount('#app')
