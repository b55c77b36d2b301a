// Every page open to anyone passes axe-core without a critical or serious finding, signed out,
// in a wide and in a narrow window. Lesser findings are listed in the run's log.
import { SIGNED_OUT_PATHS, describeAccessibility } from '../../lib/axe.ts'
import { useWebStack } from '../../lib/web.ts'

describeAccessibility(useWebStack(), [
  ['guest', SIGNED_OUT_PATHS],
])
