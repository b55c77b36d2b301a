// Every page that needs a session or a role passes axe-core without a critical or serious
// finding, as the role it is for, in a wide and in a narrow window; the home page too, signed in.
import { describeAccessibility } from '../../lib/axe.ts'
import { useWebStack } from '../../lib/web.ts'

describeAccessibility(useWebStack(), [
  ['user', ['/', '/favourites', '/profile']],
  ['artist', ['/me/packs', '/me/packs/upload', '/me/packs/:own']],
  ['partner', ['/me/partnership']],
  ['moderator', ['/moderation']],
  ['admin', ['/admin/upload', '/admin/stats', '/admin/samples', '/admin/packs', '/admin/tags', '/admin/users', '/admin/telegram-stats', '/admin/worker']],
])
