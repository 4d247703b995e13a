import '@fontsource/press-start-2p/400.css';
import '@fontsource/outfit/400.css';
import '@fontsource/outfit/500.css';
import '@fontsource/outfit/600.css';
import '@fontsource/outfit/700.css';
import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/jetbrains-mono/500.css';
import './styles/theme.css';

import { detectAvif, detectMp4, detectOgv, detectWebm, detectWebp, extensions } from 'pixi.js';
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell } from './features/shell/App';
import { installErrorOverlay } from './features/shell/errorOverlay';
import { installSymbolFonts } from './symbolFonts';
import { installTestHooks } from './testHooks';

// The canvases load PNG sprites only. Before its first load the renderer's loader asks the engine which image and
// video formats it can play, and that question alone starts the engine's media framework and its AVIF and WebP
// decoders in the page's process, several megabytes that nothing then uses.
extensions.remove(detectAvif, detectWebp, detectMp4, detectOgv, detectWebm);

installSymbolFonts();
installErrorOverlay();
installTestHooks();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppShell />
  </StrictMode>,
);
