// The dashboard's CSV exports. An item builds its text from the agents as they are at the
// click; a text that the key guard refuses is not saved: the menu stays open and says why.

import { useEffect, useRef, useState } from 'react';
import { CSV_EXPORTS, type CsvExport } from './csv';
import { saveCsv } from '../../host/saveCsv';
import { useAppStore } from '../../store/appStore';
import { PALETTE } from '../../theme';
import { errorText } from '../../util/errors';
import { Button, Notice, useHover } from '../../kit';

export function ExportMenu() {
  const [open, setOpen] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const wrapper = useRef<HTMLDivElement>(null);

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
    void saveCsv(item.fileName, text);
    setOpen(false);
  };

  return (
    <div ref={wrapper} data-dashboard="export" style={{ position: 'relative' }}>
      <Button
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
