// The bar across the window: the word mark and the office's figures for today.

import { Fragment } from 'react';
import { formatTokensShort } from '../../util/format';
import { formatTopBarDate } from '../panel/format';
import { officeTotals } from '../panel/roster';
import { useAppStore } from '../../store/appStore';
import { FONTS, PALETTE } from '../../theme';

export function TopBar() {
  // Any change of the store draws the bar again, and the date is read then; no timer runs.
  const agents = useAppStore((s) => s).agents;
  const t = officeTotals(agents.values());
  const items = [
    `Agents: ${t.present}/${t.total}`,
    `Working: ${t.working}`,
    `${formatTokensShort(t.tokens)} tokens`,
    `$${t.cost.toFixed(2)}`,
    formatTopBarDate(new Date()),
  ];
  return (
    <header
      data-panel="top-bar"
      style={{
        height: 48,
        flexShrink: 0,
        boxSizing: 'border-box',
        padding: '0 16px',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'space-between',
        background: PALETTE.ink,
      }}
    >
      <span style={{ fontFamily: FONTS.display, fontSize: 12 }}>
        <span style={{ color: PALETTE.cream }}>Quisk</span>
        <span style={{ color: PALETTE.forest }}>On</span>
      </span>
      <span data-panel="top-bar-figures" style={{ fontFamily: FONTS.body, fontSize: 13, color: PALETTE.cream, display: 'flex', gap: 8 }}>
        {items.map((text, i) => (
          <Fragment key={i}>
            {i > 0 && <span style={{ color: PALETTE.wood }}>|</span>}
            <span>{text}</span>
          </Fragment>
        ))}
      </span>
    </header>
  );
}
