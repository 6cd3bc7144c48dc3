import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'

// The page's files live under "/a/" on the participant server and on the relay.
export default defineConfig({
  base: '/a/',
  plugins: [vue()],
  build: { outDir: 'dist', emptyOutDir: true, assetsInlineLimit: 0 },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts'],
    // The suites run beside the whole build's checks: a loaded machine is slow, not wrong.
    testTimeout: 60000,
  },
})
