// The Agents tab: one metrics card per agent, busiest first.

import { formatCost, formatDuration } from '../../util/format';
import { formatSuccessRate, formatTokenCount, performanceCards, successRateColour, type AgentMetrics } from './tasks';
import { useAppStore } from '../../store/appStore';
import { FONTS, PALETTE } from '../../theme';

export function AgentPerformance() {
  const agents = useAppStore((s) => s.agents);
  return (
    <section data-dashboard="agent-performance">
      <h2 style={{ fontFamily: FONTS.display, fontSize: 10, fontWeight: 'normal', margin: '0 0 12px' }}>AGENT PERFORMANCE</h2>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(2, minmax(0, 1fr))', gap: 12 }}>
        {performanceCards(agents).map((m) => (
          <AgentMetricsCard key={m.agentId} metrics={m} />
        ))}
      </div>
    </section>
  );
}

function AgentMetricsCard({ metrics: m }: { metrics: AgentMetrics }) {
  const rows: Array<[string, string, string?]> = [
    ['Tasks', String(m.totalTasks)],
    ['Success', formatSuccessRate(m.successRate), successRateColour(m.successRate)],
    ['Avg Time', formatDuration(m.avgDuration)],
    ['Avg Cost', formatCost(m.avgCost)],
    ['Tokens', formatTokenCount(m.totalTokens)],
  ];
  return (
    <article
      data-dashboard="agent-card"
      data-agent-id={m.agentId}
      style={{ background: PALETTE.parchment, border: `1px solid ${PALETTE.bark}`, borderRadius: 8, padding: 12, color: PALETTE.ink }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <span style={{ width: 10, height: 10, borderRadius: '50%', background: m.avatarColor, flexShrink: 0 }} />
        <span style={{ fontFamily: FONTS.display, fontSize: 9, overflowWrap: 'anywhere' }}>{m.name}</span>
      </div>
      <div style={{ fontFamily: FONTS.body, fontSize: 12, color: PALETTE.inkSoft, margin: '4px 0 8px' }}>{m.title}</div>
      {rows.map(([label, value, colour]) => (
        <div key={label} data-dashboard="metric" style={{ display: 'flex', justifyContent: 'space-between', fontFamily: FONTS.body, fontSize: 12, padding: '2px 0' }}>
          <span style={{ color: PALETTE.inkSoft }}>{label}</span>
          <span style={{ color: colour ?? PALETTE.ink, fontWeight: 600 }}>{value}</span>
        </div>
      ))}
    </article>
  );
}
