// The agent's tasks, newest first, the assignment form, and the files its workspace
// produced while the tab is open.

import { useEffect, useState } from 'react';
import { startWorkspaceWatcher } from '../../host/commands';
import { listenWorkspaceFileChanged } from '../../host/workspaceEvents';
import {
  isSafeSlug,
  readWorkspaceFileEvent,
  watchesWorkspace,
  withWorkProduct,
  workspacePath,
  type WorkspaceFileEvent,
} from './workProducts';
import { useAppStore } from '../../store/appStore';
import { runnerSlugOf } from '../../store/runnerSlugs';
import { PALETTE } from '../../theme';
import type { AgentState } from '../../types';
import { errorText } from '../../util/errors';
import { AssignTaskForm } from './AssignTaskForm';
import { TaskCard } from './TaskCard';
import { WorkProductsList } from './WorkProductsList';
import { Button, Text } from '../../kit';
import { SCROLLING_COLUMN, SMALL_BUTTON, TAB_BODY } from './look';

export function TasksTab({ agent }: { agent: AgentState }) {
  const [formOpen, setFormOpen] = useState(false);
  const products = useWorkProducts(agent.identity.id);
  useWorkspaceWatcher(agent);
  const highlightedTaskId = useAppStore((s) => s.highlightedTaskId);
  const tasks = [...agent.taskHistory].reverse();
  const n = tasks.length;
  const current = agent.currentTask;
  return (
    <div data-panel="tasks-tab" style={{ ...TAB_BODY, gap: 8 }}>
      <Text as="div" size={13} style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center' }}>
        <span data-panel="task-count">{n === 1 ? '1 task' : `${n} tasks`}</span>
        <Button onClick={() => setFormOpen(true)} style={SMALL_BUTTON}>
          + New
        </Button>
      </Text>
      <div data-panel="task-list" style={SCROLLING_COLUMN}>
        {formOpen && <AssignTaskForm agent={agent} onClose={() => setFormOpen(false)} />}
        {n === 0 && !formOpen && (
          <Text size={13} colour={PALETTE.inkSoft}>
            No tasks yet. Assign a task using the form above or type a task in chat.
          </Text>
        )}
        {tasks.map((t) => (
          <TaskCard
            key={t.taskId}
            result={t}
            progress={t.status === 'in_progress' && current?.taskId === t.taskId ? current.progress : undefined}
            highlighted={highlightedTaskId === t.taskId}
            onHighlightSeen={() => useAppStore.getState().setHighlightedTaskId(null)}
          />
        ))}
        {products.length > 0 && <WorkProductsList products={products} />}
      </div>
    </div>
  );
}

// Host mode only: the events of the shown agent, starting empty for each agent.
function useWorkProducts(agentId: string): WorkspaceFileEvent[] {
  const [products, setProducts] = useState<{ agentId: string; list: WorkspaceFileEvent[] }>({ agentId, list: [] });
  useEffect(
    () =>
      listenWorkspaceFileChanged((payload) => {
        const event = readWorkspaceFileEvent(payload);
        if (!event || event.agentId !== agentId) return;
        setProducts((p) => (p.agentId === agentId ? { agentId, list: withWorkProduct(p.list, event) } : { agentId, list: [event] }));
      }),
    [agentId],
  );
  return products.agentId === agentId ? products.list : [];
}

// A command-line agent's runner writes into its workspace; the watcher reports those files.
function useWorkspaceWatcher(agent: AgentState) {
  const { id } = agent.identity;
  const { connectionType, status } = agent;
  const slug = runnerSlugOf(agent.identity);
  useEffect(() => {
    if (!watchesWorkspace(connectionType, status)) return;
    if (!isSafeSlug(slug)) {
      console.debug(`Workspace watcher fallback for ${slug}: Invalid path`);
      return;
    }
    startWorkspaceWatcher(id, workspacePath(slug)).catch((e: unknown) =>
      console.debug(`Workspace watcher fallback for ${slug}: ${errorText(e)}`),
    );
    // The slug follows the name, which is not among the triggers.
  }, [id, connectionType, status]);
}
