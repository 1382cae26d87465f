import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'
import { existsSync } from 'node:fs'
import { fileURLToPath } from 'node:url'

// The stand-in's certificate authority, so that tests reach it over HTTPS.
// Set here, in the main process, so that every forked worker inherits it.
const ca = fileURLToPath(new URL('../webservice/certs/ca.pem', import.meta.url))
if (existsSync(ca) && !process.env.NODE_EXTRA_CA_CERTS) process.env.NODE_EXTRA_CA_CERTS = ca

export default defineConfig({
  plugins: [vue()],
  test: {
    environment: 'happy-dom',
    include: ['shell/**/*.test.ts', 'tests/**/*.test.ts'],
    globalSetup: ['tests/standin-setup.ts'],
    testTimeout: 10000,
  },
})
