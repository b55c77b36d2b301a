import { describe, expect, it } from 'vitest'
import { AVATAR_COLOURS, avatarFallback, avatarImageUrl, telegramProfileUrl } from './users'

describe('how a user is shown', () => {
  const base = 'https://cdn.test/avatars/'
  it.each([
    ['the avatar address first', { avatar_url: 'https://x.test/a.png', avatar_path: 'k.webp' }, 'https://x.test/a.png'],
    ['the key under the bucket, one slash between', { avatar_url: null, avatar_path: '/u/1.webp' }, 'https://cdn.test/avatars/u/1.webp'],
    ['none without either', { avatar_url: null, avatar_path: null }, null],
  ])('avatar image: %s', (_name, user, expected) => {
    expect(avatarImageUrl(user, base)).toBe(expected)
  })

  it.each([
    [{ username: 'ann', email: 'z@test' }, 'AN', 'ann'],
    [{ username: '', email: 'bob@test' }, 'BO', 'bob@test'],
    [{ username: '', email: '' }, '?', ''],
  ])('fallback of %j: initials %s, colour by the character codes of "%s"', (user, initials, source) => {
    const sum = [...source].reduce((total, char) => total + char.charCodeAt(0), 0)
    expect(avatarFallback(user)).toEqual({ initials, colour: AVATAR_COLOURS[sum % 6] })
  })

  it.each([
    ['@beat_maker', 'https://t.me/beat_maker'],
    ['beat_maker', 'https://t.me/beat_maker'],
  ])('Telegram profile of %s', (name, url) => {
    expect(telegramProfileUrl(name, 'https://t.me/')).toBe(url)
  })
})
