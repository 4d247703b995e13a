// The Agents tab: one metrics card per agent, busiest first.

import { formatCost, formatDuration } from '../../util/format';
import { formatSuccessRate, formatTokenCount, performanceCards, successRateColour, type AgentMetrics } from './tasks';
import { useAppStore } from '../../store/appStore';
import { PALETTE } from '../../theme';
import { Card, dot, Text } from '../../kit';
import { DashboardHeading, dashboardDisplay } from './DashboardParts';

export function AgentPerformance() {
  const agents = useAppStore((s) => s.agents);
  return (
    <section data-dashboard="agent-performance">
      <DashboardHeading size={10}>AGENT PERFORMANCE</DashboardHeading>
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
    <Card role="article" data-dashboard="agent-card" data-agent-id={m.agentId} edge={PALETTE.bark} padding={12}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <span style={dot(10, m.avatarColor)} />
        <span style={{ ...dashboardDisplay(9), overflowWrap: 'anywhere' }}>{m.name}</span>
      </div>
      <Text as="div" size={12} colour={PALETTE.inkSoft} style={{ margin: '4px 0 8px' }}>
        {m.title}
      </Text>
      {rows.map(([label, value, colour]) => (
        <Text as="div" key={label} data-dashboard="metric" size={12} style={{ display: 'flex', justifyContent: 'space-between', padding: '2px 0' }}>
          <span style={{ color: PALETTE.inkSoft }}>{label}</span>
          <span style={{ color: colour ?? PALETTE.ink, fontWeight: 600 }}>{value}</span>
        </Text>
      ))}
    </Card>
  );
}
