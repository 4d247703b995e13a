import '@fontsource/press-start-2p/400.css';
import '@fontsource/outfit/400.css';
import '@fontsource/outfit/500.css';
import '@fontsource/outfit/600.css';
import '@fontsource/outfit/700.css';
import '@fontsource/jetbrains-mono/400.css';
import '@fontsource/jetbrains-mono/500.css';
import './styles/theme.css';

import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AppShell } from './features/shell/App';
import { installErrorOverlay } from './features/shell/errorOverlay';
import { installSymbolFonts } from './symbolFonts';
import { installTestHooks } from './testHooks';

installSymbolFonts();
installErrorOverlay();
installTestHooks();

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <AppShell />
  </StrictMode>,
);
