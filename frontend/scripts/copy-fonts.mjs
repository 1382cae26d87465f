// Copies the nine page fonts into public/fonts, so that the build ships them
// under dist/fonts. They come from the same npm packages as the watermark
// fonts of the native build (fonts/package.json), so the page's preview and
// the written images use the very same files. Nothing is copied twice.
import { copyFileSync, existsSync, mkdirSync, statSync } from 'node:fs'
import { dirname, join } from 'node:path'
import { fileURLToPath } from 'node:url'

const root = dirname(dirname(fileURLToPath(import.meta.url)))
const fonts = [
  ['Inter-Bold.ttf', 'inter', '700Bold/Inter_700Bold.ttf'],
  ['Montserrat-Bold.ttf', 'montserrat', '700Bold/Montserrat_700Bold.ttf'],
  ['Poppins-Bold.ttf', 'poppins', '700Bold/Poppins_700Bold.ttf'],
  ['PlayfairDisplay-Bold.ttf', 'playfair-display', '700Bold/PlayfairDisplay_700Bold.ttf'],
  ['CormorantGaramond-Bold.ttf', 'cormorant-garamond', '700Bold/CormorantGaramond_700Bold.ttf'],
  ['Lora-Bold.ttf', 'lora', '700Bold/Lora_700Bold.ttf'],
  ['DancingScript-Bold.ttf', 'dancing-script', '700Bold/DancingScript_700Bold.ttf'],
  ['GreatVibes-Regular.ttf', 'great-vibes', '400Regular/GreatVibes_400Regular.ttf'],
  ['Sacramento-Regular.ttf', 'sacramento', '400Regular/Sacramento_400Regular.ttf'],
]

const out = join(root, 'public', 'fonts')
mkdirSync(out, { recursive: true })
for (const [name, pkg, file] of fonts) {
  const src = join(root, '..', 'fonts', 'node_modules', '@expo-google-fonts', pkg, file)
  const dst = join(out, name)
  if (!existsSync(src)) {
    console.error(`copy-fonts: missing ${src} (run npm ci in fonts/, or make setup)`)
    process.exit(1)
  }
  if (existsSync(dst) && statSync(dst).size === statSync(src).size) continue
  copyFileSync(src, dst)
}
