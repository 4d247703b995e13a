// Work from the user to an agent: the built-in engine through execute_task, or an external
// agent through an agent command. Results come back as agent messages (the agent bridge).

import { buildAssignTask, isTaskLike, taskTitle } from '../../bridge/taskLike';
import { sendAgentCommand } from '../../bridge/agentBridge';
import { executeTask, hasAgentConfig } from '../../host/commands';
import { useAppStore } from '../../store/appStore';
import { type AgentState, isAbsent, type OutputType, type TaskPriority } from '../../types';
import { newId } from '../../util/id';
import { nowIso } from '../../util/time';

const store = useAppStore.getState;

// Asked again at every send: a configuration file may appear or go at any time.
export const runsBuiltin = async (agent: AgentState): Promise<boolean> =>
  agent.connectionType === 'builtin' || (await hasAgentConfig(agent.identity.id));

const systemLine = (agentId: string, message: string) =>
  store().addChatMessage(agentId, { id: newId(), agentId, sender: 'system', message, timestamp: nowIso() });

// Sends one chat line. Answers whether the input is to be cleared (false for an empty line).
// A failed execute_task rejects after the user's line was recorded and before anything else.
export const sendChatLine = async (agent: AgentState, input: string): Promise<boolean> => {
  const text = input.trim();
  if (text === '') return false;
  const { id: agentId, name } = agent.identity;
  store().addChatMessage(agentId, { id: newId(), agentId, sender: 'ceo', message: text, timestamp: nowIso() });
  if (isAbsent(agent.status)) {
    systemLine(agentId, `⚠️ ${name} is offline. Messages will not be delivered.`);
    return true;
  }
  const builtin = await runsBuiltin(agent);
  if (isTaskLike(text)) {
    const cmd = buildAssignTask(text, agentId);
    const { id, title, description, priority, outputFormat } = cmd.task;
    if (builtin) await executeTask(agentId, id, title, description);
    else await sendAgentCommand(agentId, cmd);
    store().addPendingTask(agentId, { id, title, description, priority, outputFormat, assignedAt: nowIso() });
    systemLine(agentId, `Task assigned: ${title}`);
  } else if (!builtin) {
    await sendAgentCommand(agentId, { type: 'chat', agentId, message: text, expectResponse: true });
  } else {
    // A built-in agent never chats: the line is its task.
    const id = newId();
    const title = taskTitle(text);
    await executeTask(agentId, id, title, text);
    store().addPendingTask(agentId, { id, title, description: text, priority: 'medium', outputFormat: 'text', assignedAt: nowIso() });
  }
  return true;
};

export interface TaskForm {
  title: string;
  description: string;
  priority: TaskPriority;
  outputFormat: OutputType;
}

// Assigns the form's task. Rejects, recording nothing, when execute_task fails.
export const assignTask = async (agent: AgentState, form: TaskForm): Promise<void> => {
  const agentId = agent.identity.id;
  const id = newId();
  const assignedAt = nowIso();
  const title = form.title.trim();
  const description = form.description.trim();
  const { priority, outputFormat } = form;
  if (await runsBuiltin(agent)) {
    await executeTask(agentId, id, title, description);
  } else {
    await sendAgentCommand(agentId, { type: 'assign_task', agentId, task: { id, title, description, priority, outputFormat } });
  }
  store().addPendingTask(agentId, { id, title, description, priority, outputFormat, assignedAt });
};
