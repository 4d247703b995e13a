// Gives the agent a task with a title, description, priority and output format.

import { useState, type CSSProperties } from 'react';
import { assignTask, type TaskForm } from './work';
import { FONTS, PALETTE } from '../../theme';
import type { AgentState, OutputType, TaskPriority } from '../../types';
import { errorText } from '../../util/errors';
import { ActionError } from '../shell/ActionError';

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

const label: CSSProperties = { display: 'block', fontFamily: FONTS.body, fontSize: 12, fontWeight: 600, color: PALETTE.ink };
const field: CSSProperties = {
  display: 'block',
  width: '100%',
  boxSizing: 'border-box',
  marginTop: 2,
  fontFamily: FONTS.body,
  fontSize: 13,
  padding: '4px 6px',
  border: `1px solid ${PALETTE.wood}`,
  borderRadius: 3,
  background: PALETTE.cream,
  color: PALETTE.ink,
};

export function AssignTaskForm({ agent, onClose }: { agent: AgentState; onClose: () => void }) {
  const [form, setForm] = useState<TaskForm>(EMPTY_FORM);
  const set = <K extends keyof TaskForm>(key: K) => (e: { target: { value: string } }) =>
    setForm((f) => ({ ...f, [key]: e.target.value as TaskForm[K] }));
  const ready = form.title.trim() !== '';
  // A failed execute_task keeps the form open with its values and says why in it.
  const [error, setError] = useState<string | null>(null);
  const assign = () => {
    setError(null);
    assignTask(agent, form).then(onClose, (e: unknown) => setError(errorText(e)));
  };
  return (
    <section
      data-panel="assign-form"
      style={{ background: PALETTE.cream, border: `1px solid ${PALETTE.wood}`, padding: 10, display: 'flex', flexDirection: 'column', gap: 8 }}
    >
      <div style={{ fontFamily: FONTS.display, fontSize: 8, color: PALETTE.ink }}>Assign Task to {agent.identity.name}</div>
      <label style={label}>
        Title *
        <input style={field} value={form.title} placeholder="Enter task title" onChange={set('title')} />
      </label>
      <label style={label}>
        Description
        <textarea style={{ ...field, resize: 'none' }} rows={3} value={form.description} placeholder="Optional description" onChange={set('description')} />
      </label>
      <div style={{ display: 'flex', gap: 8 }}>
        <label style={{ ...label, flex: 1 }}>
          Priority
          <select style={field} value={form.priority} onChange={set('priority')}>
            {PRIORITIES.map(([value, text]) => (
              <option key={value} value={value}>
                {text}
              </option>
            ))}
          </select>
        </label>
        <label style={{ ...label, flex: 1 }}>
          Output Format
          <select style={field} value={form.outputFormat} onChange={set('outputFormat')}>
            {OUTPUT_FORMATS.map(([value, text]) => (
              <option key={value} value={value}>
                {text}
              </option>
            ))}
          </select>
        </label>
      </div>
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8 }}>
        <button type="button" onClick={onClose} style={{ ...field, width: 'auto', marginTop: 0, cursor: 'pointer' }}>
          Cancel
        </button>
        <button
          type="button"
          disabled={!ready}
          onClick={assign}
          style={{
            ...field,
            width: 'auto',
            marginTop: 0,
            border: 'none',
            fontWeight: 600,
            color: PALETTE.cream,
            background: ready ? PALETTE.forest : PALETTE.wood,
            cursor: ready ? 'pointer' : 'default',
          }}
        >
          Assign
        </button>
      </div>
      <ActionError error={error} onResolved={() => setError(null)} />
    </section>
  );
}
