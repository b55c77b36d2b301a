// Every administration page passes axe-core without a critical or serious finding, as the
// administrator, in a wide and in a narrow window. Lesser findings are listed in the run's log.
import { describeAccessibility } from '../../lib/axe.ts'
import { useWebStack } from '../../lib/web.ts'

describeAccessibility(useWebStack(), [
  ['admin', ['/admin/upload', '/admin/stats', '/admin/samples', '/admin/packs', '/admin/tags', '/admin/users', '/admin/telegram-stats', '/admin/worker']],
])
