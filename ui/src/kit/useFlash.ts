import { useCallback, useEffect, useState } from 'react';

// How long a short confirmation ("Copied", "Saved") stays on screen.
export const FLASH_MS = 3000;

// A short confirmation: the text given to `flash`, until `ms` later or the next flash.
export function useFlash(ms = FLASH_MS): [text: string | null, flash: (text: string | null) => void] {
  const [text, setText] = useState<string | null>(null);
  const [serial, setSerial] = useState(0);
  useEffect(() => {
    if (text === null) return;
    const timer = setTimeout(() => setText(null), ms);
    return () => clearTimeout(timer);
  }, [text, serial, ms]);
  const flash = useCallback((next: string | null) => {
    setText(next);
    setSerial((n) => n + 1);
  }, []);
  return [text, flash];
}
