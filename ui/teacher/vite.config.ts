import { defineConfig } from 'vite'
import vue from '@vitejs/plugin-vue'
import { quasar, transformAssetUrls } from '@quasar/vite-plugin'

// Relative base: the bundle is served from the shell's custom scheme and from the test host alike.
export default defineConfig({
  base: './',
  define: {
    __VUE_I18N_FULL_INSTALL__: true,
    __VUE_I18N_LEGACY_API__: false,
    __INTLIFY_PROD_DEVTOOLS__: false,
  },
  plugins: [vue({ template: { transformAssetUrls } }), quasar()],
  server: { fs: { allow: ['..', '../../resources'] } },
  build: { outDir: 'dist', emptyOutDir: true, chunkSizeWarningLimit: 1500 },
  test: {
    environment: 'jsdom',
    include: ['tests/**/*.test.ts'],
    // The suites run beside the whole build's checks: a loaded machine is slow, not wrong.
    testTimeout: 60000,
  },
})
