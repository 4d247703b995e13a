// The agent's shift and today's work, drawn again every 30 s so Time Active advances.

import { useEffect, useReducer } from 'react';
import { formatCost, formatTokens, tokenConfidence } from '../../util/format';
import { formatTimesheetDate, shiftLength, shiftStart } from './format';
import { completedCount, failedCount } from './roster';
import { FONTS, PALETTE } from '../../theme';
import type { AgentState } from '../../types';

const REDRAW_MS = 30_000;

const dashed = { border: 'none', borderTop: `1px dashed ${PALETTE.wood}`, margin: '10px 0' } as const;

function Row({ icon, label, value }: { icon: string; label: string; value: string }) {
  return (
    <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'baseline', margin: '6px 0' }}>
      <span style={{ fontFamily: FONTS.body, fontSize: 12 }}>
        {icon} {label}
      </span>
      <span style={{ fontFamily: FONTS.body, fontSize: 14, fontWeight: 700 }}>{value}</span>
    </div>
  );
}

export function TimesheetCard({ agent }: { agent: AgentState }) {
  const [, redraw] = useReducer((n: number) => n + 1, 0);
  useEffect(() => {
    const timer = setInterval(redraw, REDRAW_MS);
    return () => clearInterval(timer);
  }, []);
  const level = tokenConfidence(agent.identity.capabilities);
  return (
    <section
      data-panel="timesheet"
      style={{ background: PALETTE.parchment, border: `1px solid ${PALETTE.bark}`, padding: 16, color: PALETTE.ink }}
    >
      <div style={{ fontFamily: FONTS.display, fontSize: 9, textAlign: 'center' }}>TIMESHEET</div>
      <hr style={dashed} />
      <div style={{ fontFamily: FONTS.body, fontSize: 12 }}>📅 {formatTimesheetDate(new Date())}</div>
      <Row icon="🟢" label="Quisked On" value={shiftStart(agent.quiskedOnAt)} />
      <Row icon="⏱️" label="Time Active" value={shiftLength(agent.quiskedOnAt)} />
      <hr style={dashed} />
      <div style={{ fontFamily: FONTS.display, fontSize: 7 }}>Today's Work</div>
      <Row icon="📝" label="Tasks Completed" value={String(completedCount(agent))} />
      <Row icon="❌" label="Tasks Failed" value={String(failedCount(agent))} />
      <Row icon="📊" label="Tokens Used" value={formatTokens(agent.tokensUsedToday, level)} />
      <Row icon="💰" label="Spend" value={formatCost(agent.costToday, level)} />
      <hr style={dashed} />
      <div style={{ display: 'flex', justifyContent: 'center', gap: 6 }}>
        {Array.from({ length: 12 }, (_, i) => (
          <span key={i} style={{ width: 6, height: 6, borderRadius: '50%', background: PALETTE.wood }} />
        ))}
      </div>
    </section>
  );
}
