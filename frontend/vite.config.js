// Builds the launch splash into dist/, the folder the asset table is generated from.
import { defineConfig } from 'vite';

const FALLBACK_ORIGIN = 'https://zanfo.marvet.cloud';

// The origin the page uses when the shell does not tell it one. The native build passes its
// compiled-in service origin here, so both always agree.
function defaultServiceOrigin() {
  const text = process.env.ZANFO_SERVICE_ORIGIN_DEFAULT || FALLBACK_ORIGIN;
  let url;
  try {
    url = new URL(text);
  } catch {
    throw new Error(`ZANFO_SERVICE_ORIGIN_DEFAULT: '${text}' is not an absolute address`);
  }
  if (!['https:', 'http:'].includes(url.protocol) || url.origin !== text.replace(/\/$/, '')) {
    throw new Error(`ZANFO_SERVICE_ORIGIN_DEFAULT: '${text}' is not an http(s) origin`);
  }
  return url.origin;
}

export default defineConfig({
  define: {
    __ZANFO_SERVICE_ORIGIN_DEFAULT__: JSON.stringify(defaultServiceOrigin()),
  },
  // Development builds of the program load the splash from here instead of the asset table.
  server: { port: 1420, strictPort: true },
  build: {
    // The page has a single entry and no chunks to preload.
    modulePreload: { polyfill: false },
    // A CSS target that predates `inset` keeps the style sheet's declarations as written.
    cssMinify: 'esbuild',
    cssTarget: 'safari13',
    assetsInlineLimit: 0,
  },
});
