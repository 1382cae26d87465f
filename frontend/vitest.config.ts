import { defineConfig } from 'vitest/config'
import vue from '@vitejs/plugin-vue'

// `npm test` sets NODE_EXTRA_CA_CERTS to the stand-in's certificate
// authority (webservice/certs/ca.pem), so the tests reach it over HTTPS.
export default defineConfig({
  plugins: [vue()],
  test: {
    environment: 'happy-dom',
    include: ['shell/**/*.test.ts', 'cloud/**/*.test.ts', 'media/**/*.test.ts', 'screens/**/*.test.ts', 'tests/**/*.test.ts'],
    globalSetup: ['tests/standin-setup.ts'],
    testTimeout: 10000,
  },
})
