import preact from '@preact/preset-vite';
import { defineConfig } from 'vitest/config';

// Everything the build writes ends up in the till's embedded asset table, so the output stays small and predictable:
// no public folder, no assets turned into data URLs, one stylesheet, content-hashed names. The back ends load on
// demand as chunks of their own: the desktop adapter (with the bindings and the schema mirror), the simulation, and
// the local reads that both share; so does the receipts' font sheet, at the first print.
export default defineConfig({
  plugins: [preact()],
  publicDir: false,
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    rollupOptions: {
      output: {
        entryFileNames: 'assets/[name]-[hash].js',
        chunkFileNames: 'assets/[name]-[hash].js',
        assetFileNames: 'assets/[name]-[hash][extname]',
      },
    },
  },
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'tests/**/*.test.ts'],
  },
});
