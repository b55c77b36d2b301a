// The icons of a sample row, drawn as CSS (see css-icons). Their rules are made when this module
// is first loaded, before any row is built: made from a row's setup, the icons' own rendering
// would run the work Vue had queued for after the list's render.
import { Download, Ellipsis, FolderOpen, Heart, LoaderCircle, Pause, Pencil, Play } from 'lucide-vue-next'
import { installCssIcons } from '@/components/css-icons'

installCssIcons({
  download: Download,
  ellipsis: Ellipsis,
  'folder-open': FolderOpen,
  heart: Heart,
  'heart-filled': [Heart, { fill: 'currentColor' }],
  loader: LoaderCircle,
  pause: Pause,
  pencil: Pencil,
  play: Play,
})
