import { describe, expect, it } from 'vitest'
import { pageTitle, roleLabel, sidebarView, type SignInState } from './navigation'

describe('pageTitle', () => {
  it.each([
    ['/', 'Главная'],
    ['/search', 'Поиск'],
    ['/packs', 'Паки'],
    ['/favourites', 'Избранное'],
    ['/profile', 'Профиль'],
    ['/downloads', 'Загрузки'],
    ['/admin/upload', 'Загрузить'],
    ['/admin/packs', 'Паки'],
    ['/admin/worker', 'Воркер'],
    ['/sample-pack/42', 'Сэмпл-пак'],
    ['/legal/privacy', 'Политика конфиденциальности'],
    ['/legal/disclaimer', 'Отказ от ответственности'],
    ['/legal/copyright', 'Авторские права'],
    ['/legal/terms', 'Пользовательское соглашение'],
    ['/me/partnership', 'Партнёрство'],
    ['/me/packs/upload', 'Мой пак'],
    ['/me/packs/7f3a', 'Мой пак'],
    ['/me/packs', 'Мои паки'],
    ['/me/packs/7f3a/edit', 'Мои паки'],
    ['/me/unknown', 'Мои паки'],
    ['/moderation', 'Модерация'],
    ['/moderation/queue', 'Модерация'],
    ['/sample/42', null],
    ['/admin/telegram-stats', null],
    ['/admin', null],
    ['/search/', null],
    ['/nowhere', null],
  ])('%s → %s', (path, title) => {
    expect(pageTitle(path)).toBe(title)
  })
})

describe('roleLabel', () => {
  it.each([
    ['user', 'Пользователь'],
    ['artist', 'Автор'],
    ['moderator', 'Модератор'],
    ['partner', 'Партнёр'],
    ['admin', 'Администратор'],
    ['superuser', 'Пользователь'],
    ['toString', 'Пользователь'],
  ])('%s → %s', (role, label) => {
    expect(roleLabel(role)).toBe(label)
  })
})

const signedOut: SignInState = { hasToken: false, loggedIn: false, isAdmin: false, role: 'user' }
const tokenOnly: SignInState = { hasToken: true, loggedIn: false, isAdmin: false, role: 'user' }
const as = (role: string): SignInState => ({ hasToken: true, loggedIn: true, isAdmin: role === 'admin', role })

describe('sidebarView', () => {
  const base = ['Главная', 'Поиск', 'Паки']
  const withAuth = [...base, 'Избранное', 'Профиль']
  it.each([
    ['signed out, browser', signedOut, false, base, 0, null, 'sign-in'],
    ['signed out, desktop', signedOut, true, [...base, 'Загрузки'], 0, null, 'sign-in'],
    ['token without profile', tokenOnly, false, withAuth, 0, null, 'placeholder'],
    ['token without profile, desktop', tokenOnly, true, [...withAuth, 'Загрузки'], 0, null, 'placeholder'],
    ['user', as('user'), false, withAuth, 0, 'Пользователь', 'menu'],
    ['artist', as('artist'), false, withAuth, 0, 'Автор', 'menu'],
    ['partner', as('partner'), false, withAuth, 0, 'Партнёр', 'menu'],
    ['moderator', as('moderator'), true, [...withAuth, 'Загрузки'], 0, 'Модератор', 'menu'],
    ['admin', as('admin'), false, withAuth, 7, 'Администратор', 'menu'],
    ['admin, desktop', as('admin'), true, [...withAuth, 'Загрузки'], 7, 'Администратор', 'menu'],
  ] as const)('%s', (_, session, desktop, titles, adminCount, badge, slot) => {
    const view = sidebarView(session, desktop)
    expect(view.items.map((item) => item.title)).toEqual(titles)
    expect(view.adminItems).toHaveLength(adminCount)
    expect(view.roleBadge).toBe(badge)
    expect(view.userSlot).toBe(slot)
  })
})
