/// <reference types="vitest/config" />
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';

// The host serves dist/ from its own origin (quiskon://app/) under a policy without inline
// script or eval, so the build must emit only external module scripts and style sheets.
export default defineConfig({
  base: '/',
  plugins: [react()],
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    assetsDir: 'assets',
    // Inlined assets would become data: URLs; fonts must stay files under 'self'.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts'],
  },
});
