// The dashboard's CSV exports. An item builds its text from the agents as they are at the
// click; a text that the key guard refuses is not saved: the menu stays open and says why.

import { type KeyboardEvent, useEffect, useRef, useState } from 'react';
import { CSV_EXPORTS, type CsvExport, csvSavedText } from './csv';
import { saveCsv } from '../../host/saveCsv';
import { useAppStore } from '../../store/appStore';
import { PALETTE } from '../../theme';
import { errorText } from '../../util/errors';
import { menuFocusStep } from '../../kit/focus';
import { Button, Notice, Text, useFlash, useHover } from '../../kit';

export function ExportMenu() {
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [saved, flashSaved] = useFlash();
  const wrapper = useRef<HTMLDivElement>(null);
  const toggle = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  // Opened from the keyboard, the menu takes focus on its first item.
  const [focusFirst, setFocusFirst] = useState(false);

  useEffect(() => {
    if (!open || !focusFirst) return;
    menu.current?.querySelector<HTMLElement>('[role=menuitem]')?.focus();
    setFocusFirst(false);
  }, [open, focusFirst]);

  const close = () => {
    setOpen(false);
    toggle.current?.focus();
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (e.key === 'Escape' && open) {
      e.preventDefault();
      close();
      return;
    }
    const items = [...(menu.current?.querySelectorAll<HTMLElement>('[role=menuitem]') ?? [])];
    if (!open) {
      if (e.key !== 'ArrowDown' && e.key !== 'ArrowUp') return;
      e.preventDefault();
      setError(null);
      setOpen(true);
      setFocusFirst(true);
      return;
    }
    const next = menuFocusStep(e.key, items.length, items.indexOf(document.activeElement as HTMLElement));
    if (next === null) return;
    e.preventDefault();
    items[next].focus();
  };

  useEffect(() => {
    if (!open) return;
    const closeOutside = (e: PointerEvent) => {
      if (!wrapper.current?.contains(e.target as Node)) setOpen(false);
    };
    document.addEventListener('pointerdown', closeOutside);
    return () => document.removeEventListener('pointerdown', closeOutside);
  }, [open]);

  const run = (item: CsvExport) => {
    setError(null);
    let text: string;
    try {
      text = item.build(useAppStore.getState().agents);
    } catch (e) {
      setError(errorText(e));
      return;
    }
    setOpen(false);
    void saveCsv(item.fileName, text).then((outcome) => flashSaved(csvSavedText(outcome, item.fileName)));
  };

  return (
    <div ref={wrapper} data-dashboard="export" style={{ position: 'relative', display: 'flex', alignItems: 'center', gap: 10 }} onKeyDown={onKeyDown}>
      {saved && (
        <Text as="span" role="status" data-export-saved size={12} colour={PALETTE.forest}>
          {saved}
        </Text>
      )}
      <Button
        ref={toggle}
        aria-haspopup="menu"
        aria-expanded={open}
        onClick={() => {
          setError(null);
          setOpen((o) => !o);
        }}
      >
        {`Export CSV ${open ? '▲' : '▼'}`}
      </Button>
      {open && (
        <div
          ref={menu}
          role="menu"
          data-dashboard="export-menu"
          style={{
            position: 'absolute',
            right: 0,
            top: '100%',
            marginTop: 4,
            minWidth: 180,
            zIndex: 50,
            background: PALETTE.cream,
            border: `1px solid ${PALETTE.bark}`,
            borderRadius: 6,
            boxShadow: '0 4px 12px rgba(44, 36, 22, 0.18)',
            overflow: 'hidden',
          }}
        >
          {CSV_EXPORTS.map((item) => (
            <ExportItem key={item.fileName} label={item.label} onClick={() => run(item)} />
          ))}
          {error && (
            <Notice kind="line" style={{ fontSize: 12, padding: '8px 12px', borderTop: `1px solid ${PALETTE.wood}` }}>
              {error}
            </Notice>
          )}
        </div>
      )}
    </div>
  );
}

// A row of the menu, the full width, in the body's own weight.
const MENU_ITEM = { display: 'block', width: '100%', textAlign: 'left', padding: '8px 12px', fontWeight: 'normal', borderRadius: 0 } as const;

function ExportItem({ label, onClick }: { label: string; onClick: () => void }) {
  const [hovered, hover] = useHover();
  return (
    <Button
      variant="plain"
      colour={PALETTE.ink}
      role="menuitem"
      {...hover}
      onClick={onClick}
      style={{ ...MENU_ITEM, background: hovered ? PALETTE.parchment : 'transparent' }}
    >
      {label}
    </Button>
  );
}
