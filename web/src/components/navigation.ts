import type { Component } from 'vue'
import { Activity, ChartColumn, Download, Heart, House, Package, Search, Tag, Upload, User, Users } from 'lucide-vue-next'

export interface NavItem {
  title: string
  url: string
  icon: Component
  /** Shown only while an access token is held. */
  authOnly?: boolean
  /** Shown only inside the desktop shell. */
  desktopOnly?: boolean
}

export const NAV_ITEMS: readonly NavItem[] = [
  { title: 'Главная', url: '/', icon: House },
  { title: 'Поиск', url: '/search', icon: Search },
  { title: 'Паки', url: '/packs', icon: Package },
  { title: 'Избранное', url: '/favourites', icon: Heart, authOnly: true },
  { title: 'Профиль', url: '/profile', icon: User, authOnly: true },
  { title: 'Загрузки', url: '/downloads', icon: Download, desktopOnly: true },
]

/** Shown as a whole to administrators only. */
export const ADMIN_NAV_ITEMS: readonly NavItem[] = [
  { title: 'Загрузить', url: '/admin/upload', icon: Upload },
  { title: 'Статистика', url: '/admin/stats', icon: ChartColumn },
  { title: 'Семплы', url: '/admin/samples', icon: Package },
  { title: 'Паки', url: '/admin/packs', icon: Package },
  { title: 'Теги', url: '/admin/tags', icon: Tag },
  { title: 'Пользователи', url: '/admin/users', icon: Users },
  { title: 'Воркер', url: '/admin/worker', icon: Activity },
]

export const ROLE_LABELS: Readonly<Record<string, string>> = {
  user: 'Пользователь',
  artist: 'Автор',
  moderator: 'Модератор',
  partner: 'Партнёр',
  admin: 'Администратор',
}

export function roleLabel(role: string): string {
  return Object.hasOwn(ROLE_LABELS, role) ? ROLE_LABELS[role]! : ROLE_LABELS.user!
}

/** What the sidebar shows for a sign-in state. */
export interface SidebarView {
  items: NavItem[]
  adminItems: readonly NavItem[]
  /** The role badge's text; null while no profile is loaded. */
  roleBadge: string | null
  /** The user menu, a placeholder while a token waits for its profile, or the sign-in button. */
  userSlot: 'menu' | 'placeholder' | 'sign-in'
}

export interface SignInState {
  hasToken: boolean
  loggedIn: boolean
  isAdmin: boolean
  role: string
}

export function sidebarView(session: SignInState, desktop: boolean): SidebarView {
  return {
    items: NAV_ITEMS.filter((item) => (!item.authOnly || session.hasToken) && (!item.desktopOnly || desktop)),
    adminItems: session.isAdmin ? ADMIN_NAV_ITEMS : [],
    roleBadge: session.loggedIn ? roleLabel(session.role) : null,
    userSlot: session.loggedIn ? 'menu' : session.hasToken ? 'placeholder' : 'sign-in',
  }
}

const EXACT_TITLES: ReadonlyMap<string, string> = new Map([
  ...[...NAV_ITEMS, ...ADMIN_NAV_ITEMS].map((item) => [item.url, item.title] as const),
  ['/legal/privacy', 'Политика конфиденциальности'],
  ['/legal/disclaimer', 'Отказ от ответственности'],
  ['/legal/copyright', 'Авторские права'],
  ['/legal/terms', 'Пользовательское соглашение'],
])

/** The header's title for a route path, or null when the path has none. */
export function pageTitle(path: string): string | null {
  const exact = EXACT_TITLES.get(path)
  if (exact !== undefined) return exact
  if (path.startsWith('/sample-pack/')) return 'Сэмпл-пак'
  if (path.startsWith('/me/')) {
    if (path.includes('partnership')) return 'Партнёрство'
    if (/^\/me\/packs\/[^/]+$/.test(path)) return 'Мой пак'
    return 'Мои паки'
  }
  if (path.startsWith('/moderation')) return 'Модерация'
  return null
}
