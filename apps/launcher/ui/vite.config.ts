import tailwindcss from "@tailwindcss/vite";
import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  base: "/",
  plugins: [react(), tailwindcss()],
  // The native shell's development builds load the page from this address.
  server: { host: "127.0.0.1", port: 1420, strictPort: true },
  build: {
    outDir: "../dist",
    emptyOutDir: true,
    // The page's policy takes fonts and images from its own origin only, so
    // nothing may be inlined as a data: address.
    assetsInlineLimit: 0,
    rollupOptions: {
      // The shell serves one module script; motion's lazily loaded features
      // are folded into it instead of becoming chunks of their own.
      output: { inlineDynamicImports: true },
    },
  },
  test: {
    environment: "jsdom",
    setupFiles: ["./tests/setup.ts"],
  },
});
