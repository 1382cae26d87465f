import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The desktop host serves dist/ from its own origin and answers unknown
// paths with index.html; relative asset addresses work there and from any
// folder a plain web server serves.
export default defineConfig({
  base: './',
  plugins: [vue()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsDir: 'assets',
    target: 'es2022',
  },
})
