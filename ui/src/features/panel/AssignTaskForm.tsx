// Gives the agent a task with a title, description, priority and output format.

import { useRef, useState } from 'react';
import { assignTask, type TaskForm } from './work';
import { PALETTE } from '../../theme';
import { Button, Card, Field, Heading, TextArea, TextInput } from '../../kit';
import type { AgentState, OutputType, TaskPriority } from '../../types';
import { errorText } from '../../util/errors';
import { ActionError } from '../shell/ActionError';
import { Choice } from './controls';
import { COMPACT_CONTROL, SIDE_BY_SIDE, TIGHT_HEADING } from './look';

const PRIORITIES: ReadonlyArray<[TaskPriority, string]> = [
  ['low', 'Low'],
  ['medium', 'Medium'],
  ['high', 'High'],
  ['urgent', 'Urgent'],
];
const OUTPUT_FORMATS: ReadonlyArray<[OutputType, string]> = [
  ['text', 'Text'],
  ['markdown', 'Markdown'],
  ['json', 'JSON'],
];

const EMPTY_FORM: TaskForm = { title: '', description: '', priority: 'medium', outputFormat: 'text' };

export function AssignTaskForm({ agent, onClose }: { agent: AgentState; onClose: () => void }) {
  const [form, setForm] = useState<TaskForm>(EMPTY_FORM);
  const set = <K extends keyof TaskForm>(key: K) => (e: { target: { value: string } }) =>
    setForm((f) => ({ ...f, [key]: e.target.value as TaskForm[K] }));
  // A failed execute_task keeps the form open with its values and says why in it.
  const [error, setError] = useState<string | null>(null);
  // One task per press: a double press used to assign the task twice.
  const [assigning, setAssigning] = useState(false);
  const assigningMark = useRef(false);
  const ready = form.title.trim() !== '' && !assigning;
  const assign = () => {
    if (assigningMark.current) return;
    assigningMark.current = true;
    setAssigning(true);
    setError(null);
    assignTask(agent, form)
      .then(onClose, (e: unknown) => setError(errorText(e)))
      .finally(() => {
        assigningMark.current = false;
        setAssigning(false);
      });
  };
  return (
    <Card as="section" data-panel="assign-form" padding={10} gap={8} style={{ background: PALETTE.cream }}>
      <Heading level={3} size={8} style={TIGHT_HEADING}>
        Assign Task to {agent.identity.name}
      </Heading>
      <Field label="Title *">
        <TextInput style={COMPACT_CONTROL} value={form.title} placeholder="Enter task title" onChange={set('title')} />
      </Field>
      <Field label="Description">
        <TextArea style={{ ...COMPACT_CONTROL, resize: 'none' }} rows={3} value={form.description} placeholder="Optional description" onChange={set('description')} />
      </Field>
      <div style={SIDE_BY_SIDE}>
        <Choice label="Priority" value={form.priority} options={PRIORITIES} onChange={set('priority')} style={{ flex: 1 }} />
        <Choice label="Output Format" value={form.outputFormat} options={OUTPUT_FORMATS} onChange={set('outputFormat')} style={{ flex: 1 }} />
      </div>
      <div style={{ ...SIDE_BY_SIDE, justifyContent: 'flex-end' }}>
        <Button variant="outline" colour={PALETTE.ink} onClick={onClose} style={COMPACT_CONTROL}>
          Cancel
        </Button>
        <Button disabled={!ready} disabledColour={PALETTE.wood} onClick={assign} style={COMPACT_CONTROL}>
          Assign
        </Button>
      </div>
      <ActionError error={error} onResolved={() => setError(null)} />
    </Card>
  );
}
