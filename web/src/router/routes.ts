import type { RouteLocationNormalized, RouteRecordRaw } from 'vue-router'
import { askAdminPacksAhead } from '@/components/admin/pack-list'
import { SEARCH_PATH, filterModelFromQuery, sampleSearchRequest } from '@/components/samples/query'
import { useSampleStore } from '@/stores/sample'

declare module 'vue-router' {
  interface RouteMeta {
    guest?: boolean
    requiresAuth?: boolean
    requiresAdmin?: boolean
    requiresArtist?: boolean
    requiresModerator?: boolean
    requiresPartner?: boolean
  }
}

const artistOnly = { requiresAuth: true, requiresArtist: true }

// Entering the search page sends its search at once, while the page's code is still loading;
// the page's own first search takes this one over.
function searchAhead(to: RouteLocationNormalized): void {
  useSampleStore().searchAhead(sampleSearchRequest(filterModelFromQuery(to.query)))
}

// Every page is its own module, loaded on the first visit to its route.
export const routes: RouteRecordRaw[] = [
  { path: '/', name: 'Home', component: () => import('@/pages/HomePage.vue') },
  { path: SEARCH_PATH, name: 'Search', component: () => import('@/pages/SearchPage.vue'), beforeEnter: searchAhead },
  { path: '/packs', name: 'Packs', component: () => import('@/pages/PacksPage.vue') },
  { path: '/auth', name: 'Auth', component: () => import('@/pages/AuthPage.vue'), meta: { guest: true } },
  // The address the Telegram bot sends people back to; query and hash go along.
  { path: '/auth/telegram-auth-token', redirect: { name: 'Auth' } },
  { path: '/favourites', name: 'Favourites', component: () => import('@/pages/FavouritesPage.vue'), meta: { requiresAuth: true } },
  { path: '/profile', name: 'Profile', component: () => import('@/pages/ProfilePage.vue'), meta: { requiresAuth: true } },
  { path: '/me/packs', name: 'MyPacks', component: () => import('@/pages/MyPacksPage.vue'), meta: artistOnly },
  { path: '/me/packs/upload', name: 'MyPackUpload', component: () => import('@/pages/MyPackUploadPage.vue'), meta: artistOnly },
  { path: '/me/packs/:id', name: 'MyPackDetail', component: () => import('@/pages/MyPackDetailPage.vue'), meta: artistOnly, props: true },
  {
    path: '/moderation',
    name: 'Moderation',
    component: () => import('@/pages/ModerationPage.vue'),
    meta: { requiresAuth: true, requiresModerator: true },
  },
  {
    path: '/me/partnership',
    name: 'Partnership',
    component: () => import('@/pages/PartnershipPage.vue'),
    meta: { requiresAuth: true, requiresPartner: true },
  },
  { path: '/sample/:id', name: 'Sample', component: () => import('@/pages/SamplePage.vue'), props: true },
  { path: '/sample-pack/:id', name: 'SamplePack', component: () => import('@/pages/SamplePackPage.vue'), props: true },
  { path: '/downloads', name: 'Downloads', component: () => import('@/pages/DownloadsPage.vue') },
  { path: '/legal/privacy', name: 'LegalPrivacy', component: () => import('@/pages/PrivacyPage.vue') },
  { path: '/legal/disclaimer', name: 'LegalDisclaimer', component: () => import('@/pages/DisclaimerPage.vue') },
  { path: '/legal/copyright', name: 'LegalCopyright', component: () => import('@/pages/CopyrightPage.vue') },
  { path: '/legal/terms', name: 'LegalTerms', component: () => import('@/pages/TermsPage.vue') },
  {
    path: '/admin',
    component: () => import('@/pages/admin/AdminLayout.vue'),
    meta: { requiresAuth: true, requiresAdmin: true },
    children: [
      { path: '', redirect: { name: 'AdminUpload' } },
      { path: 'upload', name: 'AdminUpload', component: () => import('@/pages/admin/AdminUploadPage.vue') },
      { path: 'stats', name: 'AdminStats', component: () => import('@/pages/admin/AdminStatsPage.vue') },
      { path: 'samples', name: 'AdminSamples', component: () => import('@/pages/admin/AdminSamplesPage.vue') },
      { path: 'packs', name: 'AdminPacks', component: () => import('@/pages/admin/AdminPacksPage.vue'), beforeEnter: askAdminPacksAhead },
      { path: 'tags', name: 'AdminTags', component: () => import('@/pages/admin/AdminTagsPage.vue') },
      { path: 'users', name: 'AdminUsers', component: () => import('@/pages/admin/AdminUsersPage.vue') },
      {
        path: 'telegram-stats',
        name: 'AdminTelegramStats',
        component: () => import('@/pages/admin/AdminTelegramStatsPage.vue'),
      },
      { path: 'worker', name: 'AdminWorker', component: () => import('@/pages/admin/AdminWorkerPage.vue') },
    ],
  },
]
