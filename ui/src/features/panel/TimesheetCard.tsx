// The agent's shift and today's work, drawn again every 30 s so Time Active advances.

import { useEffect, useReducer } from 'react';
import { formatCost, formatTokens, tokenConfidence } from '../../util/format';
import { formatTimesheetDate, shiftLength, shiftStart } from './format';
import { completedCount, failedCount } from './roster';
import { PALETTE } from '../../theme';
import { Card, dot, Heading, Text } from '../../kit';
import { TIGHT_HEADING } from './look';
import type { AgentState } from '../../types';

const REDRAW_MS = 30_000;

const dashed = { border: 'none', borderTop: `1px dashed ${PALETTE.wood}`, margin: '10px 0' } as const;

function Row({ icon, label, value }: { icon: string; label: string; value: string }) {
  return (
    <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'baseline', margin: '6px 0' }}>
      <Text as="span" size={12}>
        {icon} {label}
      </Text>
      <Text as="span" size={14} style={{ fontWeight: 700 }}>
        {value}
      </Text>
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
    <Card as="section" data-panel="timesheet" edge={PALETTE.bark} padding={16}>
      <Heading size={9} style={{ ...TIGHT_HEADING, textAlign: 'center' }}>
        TIMESHEET
      </Heading>
      <hr style={dashed} />
      <Text as="div" size={12}>
        📅 {formatTimesheetDate(new Date())}
      </Text>
      <Row icon="🟢" label="Quisked On" value={shiftStart(agent.quiskedOnAt)} />
      <Row icon="⏱️" label="Time Active" value={shiftLength(agent.quiskedOnAt)} />
      <hr style={dashed} />
      <Heading level={3} size={7} style={TIGHT_HEADING}>
        Today's Work
      </Heading>
      <Row icon="📝" label="Tasks Completed" value={String(completedCount(agent))} />
      <Row icon="❌" label="Tasks Failed" value={String(failedCount(agent))} />
      <Row icon="📊" label="Tokens Used" value={formatTokens(agent.tokensUsedToday, level)} />
      <Row icon="💰" label="Spend" value={formatCost(agent.costToday, level)} />
      <hr style={dashed} />
      <div style={{ display: 'flex', justifyContent: 'center', gap: 6 }}>
        {Array.from({ length: 12 }, (_, i) => (
          <span key={i} style={dot(6, PALETTE.wood)} />
        ))}
      </div>
    </Card>
  );
}
