// Demo agents that fill the office when the interface runs in a plain browser.

import { avatarLook as look } from '../office/geom/avatarLook';
import { useAppStore } from '../store/appStore';
import { PALETTE } from '../theme';
import type { AgentIdentity, AgentState, AgentStatus, AvatarCustomisation, TaskResult } from '../types';
import { DAY_MS, HOUR_MS, MINUTE_MS, isoBefore, nowIso } from '../util/time';
import { hostMode } from './bridge';

const LOADED_AT = nowIso();

interface DemoAgent {
  identity: AgentIdentity;
  desk: string;
  status: AgentStatus;
}

const demoAgent = (
  id: string,
  name: string,
  role: string,
  title: string,
  department: string,
  desk: string,
  status: AgentStatus,
  color: string,
  customisation: AvatarCustomisation,
  capabilities: string[],
): DemoAgent => ({
  identity: {
    id,
    name,
    role,
    title,
    department,
    avatar: { color, customisation },
    capabilities,
    model: 'claude-sonnet-4-5-20250929',
    provider: 'anthropic',
    createdAt: LOADED_AT,
  },
  desk,
  status,
});

export const WEB_DEMO_AGENTS: readonly DemoAgent[] = [
  demoAgent('agent-001', 'Maya Chen', 'writer', 'Senior Content Writer', 'Marketing', 'desk-1', 'quisked_on', PALETTE.forest,
    look('tone-3', 'bob', 'black', 'blazer', 'forest', 'none'), ['copywriting', 'blog-posts', 'social-media']),
  demoAgent('agent-002', 'Omar Haddad', 'researcher', 'Lead Researcher', 'Research', 'desk-9', 'working', PALETTE.sky,
    look('tone-4', 'short', 'dark-brown', 'suit', 'sky', 'glasses'), ['literature-review', 'data-analysis', 'report-writing']),
  demoAgent('agent-003', 'Kofi Mensah', 'coder', 'Full-Stack Engineer', 'Engineering', 'desk-5', 'break', PALETTE.royal,
    look('tone-5', 'long', 'black', 'hoodie', 'charcoal', 'headset'), ['typescript', 'react', 'apis', 'testing']),
  demoAgent('agent-004', 'Lena Novak', 'analyst', 'Operations Analyst', 'Operations', 'desk-13', 'error', PALETTE.brick,
    look('tone-2', 'spiky', 'brown', 'polo', 'brick', 'none'), ['data-analysis', 'reporting', 'forecasting']),
  demoAgent('agent-005', 'Sofia Reyes', 'designer', 'UI/UX Designer', 'Marketing', 'desk-2', 'offline', PALETTE.inkSoft,
    look('tone-1', 'ponytail', 'pink', 'lab-coat', 'white', 'hat'), ['ui-design', 'prototyping', 'brand-identity']),
];

const DEMO_TOTALS: Readonly<Record<string, [tokens: number, cost: number]>> = {
  'agent-001': [12_400, 0.74],
  'agent-002': [38_600, 2.32],
  'agent-003': [9_800, 0.59],
  'agent-004': [7_400, 0.47],
};

type DemoTask = [
  taskId: string,
  agentId: string,
  status: string,
  outputType: string,
  tokens: number,
  cost: number,
  seconds: number,
  ageMs: number,
  output: string,
];

const d = DAY_MS;
const h = HOUR_MS;
const m = MINUTE_MS;

const DEMO_TASKS: readonly DemoTask[] = [
  ['demo-t1', 'agent-001', 'completed', 'text', 12400, 0.18, 222, 1 * h, 'Drafted a 1,200-word blog post on AI trends for small businesses.'],
  ['demo-t2', 'agent-001', 'completed', 'markdown', 4200, 0.06, 95, 3 * h, 'Wrote five social posts announcing the spring webinar.'],
  ['demo-t3-s', 'agent-001', 'completed', 'text', 8900, 0.13, 180, 1 * d + 2 * h, 'Rewrote the pricing page copy in a friendlier tone.'],
  ['demo-t4-s', 'agent-001', 'completed', 'text', 3100, 0.05, 60, 2 * d + 4 * h, 'Proofread the March newsletter and fixed twelve typos.'],
  ['demo-t5-s', 'agent-001', 'completed', 'text', 6800, 0.1, 150, 3 * d + 1 * h, 'Wrote product descriptions for the new starter plan.'],
  ['demo-t6-s', 'agent-001', 'completed', 'markdown', 9200, 0.14, 200, 4 * d + 3 * h, 'Outlined a three-part email series for new sign-ups.'],
  ['demo-t7-s', 'agent-001', 'completed', 'text', 15600, 0.23, 310, 5 * d + 6 * h, 'Drafted a customer case study on onboarding time savings.'],
  ['demo-t8-s', 'agent-001', 'completed', 'text', 5400, 0.08, 120, 6 * d + 2 * h, 'Summarised competitor blog topics from the last quarter.'],
  ['task-001', 'agent-002', 'in_progress', 'text', 8100, 0.12, 0, 45 * m, ''],
  ['demo-a1', 'agent-002', 'completed', 'text', 42000, 0.63, 480, 1 * d + 5 * h, 'Compiled a literature review of 18 papers on retrieval-augmented generation.'],
  ['demo-a2', 'agent-002', 'completed', 'markdown', 28400, 0.43, 360, 2 * d + 3 * h, 'Wrote a market sizing report for AI note-taking tools.'],
  ['demo-a3', 'agent-002', 'failed', 'text', 5200, 0.08, 90, 3 * d + 7 * h, 'Could not reach the survey data export; the link had expired.'],
  ['demo-a4', 'agent-002', 'completed', 'text', 31000, 0.47, 420, 4 * d + 1 * h, 'Analysed churn interviews and grouped them into five themes.'],
  ['demo-a5', 'agent-002', 'completed', 'markdown', 22800, 0.34, 300, 5 * d + 4 * h, 'Summarised recent findings on battery recycling methods.'],
  ['demo-a6', 'agent-002', 'completed', 'text', 18600, 0.28, 250, 6 * d + 5 * h, 'Collected benchmark results for open-weight language models.'],
  ['demo-m1', 'agent-003', 'completed', 'text', 52000, 0.78, 540, 5 * h, 'Built the CSV export endpoint and added its tests.'],
  ['demo-m2', 'agent-003', 'completed', 'text', 38000, 0.57, 420, 1 * d + 6 * h, 'Refactored the settings form into smaller components.'],
  ['demo-m3', 'agent-003', 'completed', 'text', 44000, 0.66, 480, 2 * d + 8 * h, 'Fixed a race in the upload queue that dropped files.'],
  ['demo-m4', 'agent-003', 'failed', 'text', 18000, 0.27, 180, 3 * d + 3 * h, 'Migration failed: the staging database was read-only.'],
  ['demo-m5', 'agent-003', 'completed', 'text', 29000, 0.44, 360, 5 * d + 2 * h, 'Added pagination to the task history API.'],
  ['demo-m6', 'agent-003', 'completed', 'text', 21000, 0.32, 240, 6 * d + 4 * h, 'Upgraded the build tooling and removed unused packages.'],
  ['demo-t3', 'agent-004', 'failed', 'text', 3200, 0.05, 72, 20 * m, 'Stopped: API rate limit exceeded while fetching order data.'],
  ['demo-j1', 'agent-004', 'completed', 'text', 14200, 0.21, 180, 1 * d + 4 * h, 'Reconciled February invoices against payments received.'],
  ['demo-j2', 'agent-004', 'completed', 'markdown', 18800, 0.28, 240, 3 * d + 5 * h, 'Wrote the weekly operations report with delivery times.'],
  ['demo-j3', 'agent-004', 'completed', 'text', 11600, 0.17, 150, 5 * d + 3 * h, 'Forecast support ticket volume for the next quarter.'],
  ['demo-j4', 'agent-004', 'completed', 'json', 8400, 0.13, 110, 6 * d + 6 * h, 'Exported the supplier scorecard as structured data.'],
  ['demo-q1', 'agent-001', 'in_progress', 'text', 0, 0, 0, 10 * m, 'Write product launch announcement'],
  ['demo-q2', 'agent-003', 'in_progress', 'text', 0, 0, 0, 8 * m, 'Review pull request #247'],
  ['demo-q3', 'agent-004', 'in_progress', 'text', 0, 0, 0, 5 * m, 'Generate monthly KPI summary'],
  ['demo-l1', 'agent-005', 'completed', 'text', 16200, 0.24, 300, 1 * d + 7 * h, 'Designed three onboarding screen layouts with notes.'],
  ['demo-l2', 'agent-005', 'completed', 'text', 9800, 0.15, 200, 3 * d + 2 * h, 'Reviewed the dashboard for colour contrast issues.'],
  ['demo-l3', 'agent-005', 'completed', 'json', 7400, 0.11, 140, 4 * d + 5 * h, 'Produced design tokens for the new brand palette.'],
  ['demo-l4', 'agent-005', 'completed', 'text', 12000, 0.18, 220, 6 * d + 1 * h, 'Sketched a refreshed logo in four variations.'],
];

const demoTask = ([taskId, agentId, status, outputType, tokens, cost, seconds, ageMs, output]: DemoTask, seededAt: number): TaskResult => ({
  taskId,
  agentId,
  status,
  output,
  outputType,
  tokensUsed: tokens,
  cost,
  duration: seconds * 1000,
  timestamp: isoBefore(ageMs, seededAt),
});

const DEMO_CHAT: ReadonlyArray<[id: string, sender: 'agent' | 'ceo', message: string, ageMs: number]> = [
  ['chat-001', 'agent', "Good morning! I'm ready to write.", 90 * m],
  ['chat-002', 'ceo', 'Can you draft a blog post about AI trends?', 85 * m],
  ['chat-003', 'agent', "On it! I'll have a draft ready in about 10 minutes.", 84 * m],
];

const DEMO_ACTIVITY: ReadonlyArray<[agentId: string, type: 'quisk_off' | 'error' | 'status_change' | 'task_start' | 'quisk_on', text: string, ageMs: number]> = [
  ['agent-005', 'quisk_off', ' quisked off', 5 * m],
  ['agent-004', 'error', ' encountered an error: API rate limit exceeded', 15 * m],
  ['agent-003', 'status_change', ' took a break', 30 * m],
  ['agent-002', 'task_start', ' started task: Literature review on quantum computing', 45 * m],
  ['agent-001', 'quisk_on', ' quisked on', 120 * m],
];

export const seedWebDemoData = (): void => {
  if (hostMode) {
    console.info('Host present: skipping web demo data, real agents will connect');
    return;
  }
  const store = useAppStore.getState;
  if (store().agents.size > 0) return;
  const seededAt = Date.now();

  for (const a of WEB_DEMO_AGENTS) {
    store().registerAgent(a.identity, a.desk);
    store().updateStatus(a.identity.id, a.status);
  }
  store().handlePunch({ agentId: 'agent-001', type: 'quisk_on', timestamp: isoBefore(2 * h, seededAt) });
  store().updateStatus('agent-002', 'working', {
    taskId: 'task-001',
    title: 'Literature review on quantum computing',
    progress: 42,
  });

  const agents = new Map<string, AgentState>(store().agents);
  for (const [id, a] of agents) {
    const [tokensUsedToday, costToday] = DEMO_TOTALS[id] ?? [0, 0];
    const tasks = DEMO_TASKS.filter((t) => t[1] === id).map((t) => demoTask(t, seededAt));
    agents.set(id, { ...a, tokensUsedToday, costToday, taskHistory: [...a.taskHistory, ...tasks] });
  }
  store().replaceAgents(agents);

  for (const [id, sender, message, age] of DEMO_CHAT) {
    store().addChatMessage('agent-001', { id, agentId: 'agent-001', sender, message, timestamp: isoBefore(age, seededAt) });
  }
  for (const [agentId, type, text, age] of DEMO_ACTIVITY) {
    const agentName = store().getAgent(agentId)?.identity.name ?? '';
    store().addActivity({ agentId, agentName, type, message: agentName + text, timestamp: isoBefore(age, seededAt) });
  }
};
