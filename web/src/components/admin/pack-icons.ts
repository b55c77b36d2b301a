// The icons of the pack cards, drawn as CSS (see css-icons) with bitmap masks at the sizes the
// cards show them: a grid builds dozens of cards as it scrolls and repaints them all.
import { Loader2, Package, Pencil, Trash2, Upload, Users } from 'lucide-vue-next'
import { installCssIcons } from '@/components/css-icons'

export function installPackIcons(): void {
  installCssIcons({
    'pack-loader': { icon: Loader2, bitmapSize: 16 },
    'pack-package': { icon: Package, bitmapSize: 64 },
    'pack-pencil': { icon: Pencil, bitmapSize: 16 },
    'pack-trash': { icon: Trash2, bitmapSize: 16 },
    'pack-upload': { icon: Upload, bitmapSize: 16 },
    'pack-users': { icon: Users, bitmapSize: 16 },
  })
}
