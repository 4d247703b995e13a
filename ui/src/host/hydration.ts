// Rebuilds the store from the database at launch.

import { resumeShift } from '../bridge/shifts';
import { allocateDesk } from '../office/geom/layout';
import { useAppStore } from '../store/appStore';
import { keepRunnerSlug, keepRunnerTool } from '../store/runnerSlugs';
import type { AgentState } from '../types';
import { errorText } from '../util/errors';
import { DAY_MS, isoBefore } from '../util/time';
import { dbLoadAllAgents, dbLoadRecentTasks, dbLoadTokenLedger } from './commands';
import { writeThroughAgent } from './writeThrough';
import type { AgentConfigRow, TaskHistoryRow, TokenLedgerEntry } from './hostTypes';
import { rowToAgent, rowToTaskResult } from './rows';

export const HYDRATION_TASK_LIMIT = 500;
export const HYDRATION_LEDGER_DAYS = 30;

// The desk a restored agent prefers: the first eight hex digits of its id, modulo the number
// of desks. An id without hex digits prefers none.
export const preferredDeskIndex = (id: string, deskCount: number): number | undefined => {
  const hex = id.replace(/[^0-9a-f]/g, '').slice(0, 8);
  return hex && deskCount > 0 ? parseInt(hex, 16) % deskCount : undefined;
};

export const localMidnightIso = (now: Date = new Date()): string => {
  const d = new Date(now);
  d.setHours(0, 0, 0, 0);
  return d.toISOString();
};

// An agent takes the desk its row keeps when the current layout still has it free; otherwise
// (a row written before desks were kept, or a desk the layout lost) the desk its id prefers,
// which is then written back so that it stays. An agent that was on shift comes back on shift, and
// the slug of a command-line agent's runner comes back too.
const registerRows = (rows: AgentConfigRow[]) => {
  const held = new Set<string>();
  for (const row of rows) {
    const { identity, connectionType, extras } = rowToAgent(row);
    const { desks } = useAppStore.getState().mapmakerLayout;
    const kept = extras.deskId !== undefined && !held.has(extras.deskId) && desks.some((d) => d.id === extras.deskId);
    const index = preferredDeskIndex(row.id, desks.length);
    const preferred = index === undefined ? undefined : desks[index].id;
    const desk = kept
      ? extras.deskId!
      : ((preferred !== undefined && !held.has(preferred) ? preferred : allocateDesk({ desks }, held)) ??
        preferred ??
        desks[0]?.id ??
        '');
    held.add(desk);
    if (extras.slug) keepRunnerSlug(identity.id, extras.slug);
    if (extras.tool) keepRunnerTool(identity.id, extras.tool);
    const s = useAppStore.getState();
    s.registerAgent(identity, desk, connectionType);
    // The shift the row keeps ended with the application; the agent comes back on shift in a new one.
    if (extras.shift) resumeShift(identity.id, connectionType);
    if (!kept && desk !== '') void writeThroughAgent(identity, connectionType);
  }
};

// Rows arrive newest first; each agent's history runs oldest first. The engine stamps its
// results in whole seconds, so quick tasks share a start time and the database hands them back
// in no set order: within such a run, the one completed first goes first.
const oldestFirst = (rows: readonly TaskHistoryRow[]): TaskHistoryRow[] => {
  const out = [...rows].reverse();
  for (let i = 0; i < out.length; ) {
    let end = i + 1;
    while (end < out.length && out[end].started_at === out[i].started_at) end++;
    if (end - i > 1) out.splice(i, end - i, ...out.slice(i, end).sort(byCompletion));
    i = end;
  }
  return out;
};

// The interface writes completed_at as ISO text with milliseconds, so the texts sort as times.
const byCompletion = (a: TaskHistoryRow, b: TaskHistoryRow): number => {
  const x = a.completed_at ?? '';
  const y = b.completed_at ?? '';
  return x < y ? -1 : x > y ? 1 : 0;
};

// Runs between the copy of the agents map and its write-back with no wait in between.
const restoreHistory = (tasks: TaskHistoryRow[], ledger: TokenLedgerEntry[]) => {
  const agents = new Map<string, AgentState>(useAppStore.getState().agents);
  // Each agent is copied once, at its first row, and then changed in place: the store's own state stays as it was.
  const copied = new Set<string>();
  const touch = (id: string): AgentState | undefined => {
    const a = agents.get(id);
    if (!a || copied.has(id)) return a;
    const copy = { ...a, taskHistory: [...a.taskHistory] };
    agents.set(id, copy);
    copied.add(id);
    return copy;
  };
  for (const row of oldestFirst(tasks)) touch(row.agent_id)?.taskHistory.push(rowToTaskResult(row));
  const midnight = localMidnightIso();
  for (const entry of ledger) {
    if (entry.timestamp < midnight) continue;
    const a = touch(entry.agent_id);
    if (!a) continue;
    a.tokensUsedToday += entry.total_tokens;
    a.costToday += entry.cost_usd;
  }
  useAppStore.getState().replaceAgents(agents);
};

export const hydrateFromDatabase = async (): Promise<void> => {
  try {
    const since = isoBefore(HYDRATION_LEDGER_DAYS * DAY_MS);
    const [rows, tasks, ledger] = await Promise.all([
      dbLoadAllAgents(),
      dbLoadRecentTasks(HYDRATION_TASK_LIMIT),
      dbLoadTokenLedger(since),
    ]);
    if (rows.length === 0) return;
    registerRows(rows);
    restoreHistory(tasks, ledger);
  } catch (e) {
    console.error('Failed to hydrate from database:', errorText(e));
  }
};
