// Every page that needs a session or a role (but the administration's) passes axe-core without a critical or serious
// finding, as the role it is for, in a wide and in a narrow window; the home page too, signed in.
import { describeAccessibility } from '../../lib/axe.ts'
import { useWebStack } from '../../lib/web.ts'

describeAccessibility(useWebStack(), [
  ['user', ['/', '/favourites', '/profile']],
  ['artist', ['/me/packs', '/me/packs/upload', '/me/packs/:own']],
  ['partner', ['/me/partnership']],
  ['moderator', ['/moderation']],
])
