// One agent looked after: its identity card with editing and duplication, the shift button,
// today's totals and the Chat, Tasks and Timesheet tabs.

import { useRef, useState, type CSSProperties } from 'react';
import { formatTokensShort } from '../../util/format';
import { capitalise, statusLabel } from './format';
import { duplicateWithWriteThrough, saveIdentityEdit, type IdentityEdit } from './agentActions';
import { drawnDeskOf } from './desk';
import { quiskOff, quiskOn } from './shift';
import { useAppStore } from '../../store/appStore';
import { departmentColour, FONTS, PALETTE, statusColour } from '../../theme';
import { AGENT_ROLES, AGENT_TABS, isAbsent, type AgentState, type AgentTab } from '../../types';
import { ChatTab } from './ChatTab';
import { TasksTab } from './TasksTab';
import { TimesheetCard } from './TimesheetCard';

export function AgentPanel({ agent }: { agent: AgentState }) {
  const tab = useRequestedTab();
  const shift = useShiftButton(agent);
  // The desk the office draws the agent at, which is the one it keeps unless another holds it.
  const desk = useAppStore((s) => drawnDeskOf(s.agents, s.mapmakerLayout, agent.identity.id)) ?? agent.deskId;
  return (
    <div data-panel="agent-panel" data-agent-id={agent.identity.id} style={{ padding: 16, display: 'flex', flexDirection: 'column', gap: 16 }}>
      {/* Keyed by agent: selecting another agent closes the edit form and drops its values. */}
      <IdentityCard key={agent.identity.id} agent={agent} shift={shift} />
      <div
        data-panel="agent-totals"
        style={{ display: 'flex', justifyContent: 'space-between', fontFamily: FONTS.body, fontSize: 12, color: PALETTE.inkSoft }}
      >
        <span>{formatTokensShort(agent.tokensUsedToday)} tokens</span>
        <span>${agent.costToday.toFixed(2)}</span>
        <span>Desk: {desk}</span>
      </div>
      <div>
        <div role="tablist" style={{ display: 'flex', gap: 4, borderBottom: `1px solid ${PALETTE.wood}`, marginBottom: 12 }}>
          {AGENT_TABS.map((t) => (
            <button
              key={t}
              type="button"
              role="tab"
              aria-selected={t === tab.shown}
              onClick={() => tab.show(t)}
              style={{
                fontFamily: FONTS.body,
                fontSize: 12,
                padding: '6px 10px',
                background: 'none',
                border: 'none',
                borderBottom: `2px solid ${t === tab.shown ? PALETTE.forest : 'transparent'}`,
                color: t === tab.shown ? PALETTE.forest : PALETTE.inkSoft,
                cursor: 'pointer',
              }}
            >
              {t}
            </button>
          ))}
        </div>
        {tab.shown === 'Chat' && <ChatTab agent={agent} />}
        {tab.shown === 'Tasks' && <TasksTab agent={agent} />}
        {tab.shown === 'Timesheet' && <TimesheetCard agent={agent} />}
      </div>
    </div>
  );
}

// The tab on screen. It starts on the store's requested tab and follows every later request
// (also a repeated one); a click in the strip changes only what is shown.
function useRequestedTab() {
  const requests = useAppStore((s) => s.agentTabRequests);
  const requested = useAppStore((s) => s.activeAgentTab);
  const [shown, show] = useState<AgentTab>(requested);
  const [seenRequests, setSeenRequests] = useState(requests);
  if (requests !== seenRequests) {
    setSeenRequests(requests);
    show(requested);
  }
  return { shown, show };
}

interface ShiftButton {
  starting: boolean;
  stopping: boolean;
  press: () => void;
}

// One running mark each for Quisk On and Quisk Off: a second press while one runs is ignored.
function useShiftButton(agent: AgentState): ShiftButton {
  const [starting, setStarting] = useState(false);
  const [stopping, setStopping] = useState(false);
  const marks = useRef({ on: false, off: false });
  const run = async (which: 'on' | 'off', mark: (v: boolean) => void) => {
    if (marks.current[which]) return;
    marks.current[which] = true;
    mark(true);
    try {
      await (which === 'on' ? quiskOn(agent) : quiskOff(agent));
    } finally {
      marks.current[which] = false;
      mark(false);
    }
  };
  const press = () => void (isAbsent(agent.status) ? run('on', setStarting) : run('off', setStopping));
  return { starting, stopping, press };
}

const iconButton: CSSProperties = {
  width: 22,
  height: 22,
  padding: 0,
  border: `1px solid ${PALETTE.wood}`,
  borderRadius: 3,
  background: PALETTE.cream,
  color: PALETTE.ink,
  cursor: 'pointer',
  fontSize: 12,
  lineHeight: '20px',
};

const chip = (background: string): CSSProperties => ({
  fontFamily: FONTS.body,
  fontSize: 11,
  padding: '2px 8px',
  borderRadius: 10,
  background,
  color: PALETTE.cream,
});

function IdentityCard({ agent, shift }: { agent: AgentState; shift: ShiftButton }) {
  const [form, setForm] = useState<IdentityEdit | null>(null);
  const { identity } = agent;
  const box: CSSProperties = { background: PALETTE.parchment, border: `1px solid ${PALETTE.wood}`, padding: 12, color: PALETTE.ink };
  if (form) return <EditForm form={form} setForm={setForm} box={box} save={() => (saveIdentityEdit(agent, form), setForm(null))} />;

  const absent = isAbsent(agent.status);
  const busy = absent ? shift.starting : shift.stopping;
  const label = absent ? (shift.starting ? 'Starting...' : 'Quisk On') : shift.stopping ? 'Stopping...' : 'Quisk Off';
  return (
    <section data-panel="identity-card" style={{ ...box, display: 'flex', flexDirection: 'column', gap: 8 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
        <span data-panel="agent-name" style={{ fontFamily: FONTS.display, fontSize: 10, flex: 1, minWidth: 0, overflowWrap: 'anywhere' }}>
          {identity.name}
        </span>
        <button
          type="button"
          title="Edit agent"
          aria-label="Edit agent"
          style={iconButton}
          onClick={() =>
            setForm({
              name: identity.name,
              title: identity.title,
              role: identity.role,
              department: identity.department,
              systemPrompt: identity.systemPrompt ?? '',
            })
          }
        >
          ✎
        </button>
        <button type="button" title="Duplicate agent" aria-label="Duplicate agent" style={iconButton} onClick={() => duplicateWithWriteThrough(agent)}>
          ⎘
        </button>
      </div>
      <div style={{ fontFamily: FONTS.body, fontSize: 13 }}>
        {capitalise(identity.role)} — {identity.title}
      </div>
      <div style={{ fontFamily: FONTS.body, fontSize: 13, display: 'flex', alignItems: 'center', gap: 6 }}>
        <span style={{ width: 6, height: 6, borderRadius: '50%', background: departmentColour(identity.department) }} />
        {identity.department}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <span data-panel="status-chip" style={chip(statusColour(agent.status))}>
          {statusLabel(agent.status)}
        </span>
        <button
          type="button"
          data-panel="shift-button"
          disabled={busy}
          onClick={shift.press}
          style={{
            fontFamily: FONTS.body,
            fontSize: 12,
            fontWeight: 600,
            padding: '4px 10px',
            border: 'none',
            borderRadius: 4,
            color: PALETTE.cream,
            background: busy ? PALETTE.wood : absent ? PALETTE.forest : PALETTE.brick,
            cursor: busy ? 'default' : 'pointer',
          }}
        >
          {label}
        </button>
      </div>
    </section>
  );
}

const fieldLabel: CSSProperties = { display: 'block', fontFamily: FONTS.body, fontSize: 12, fontWeight: 600, marginBottom: 2 };
const field: CSSProperties = {
  width: '100%',
  boxSizing: 'border-box',
  fontFamily: FONTS.body,
  fontSize: 13,
  padding: '4px 6px',
  border: `1px solid ${PALETTE.wood}`,
  borderRadius: 3,
  background: PALETTE.cream,
  color: PALETTE.ink,
};

interface EditFormProps {
  form: IdentityEdit;
  setForm: (form: IdentityEdit | null) => void;
  box: CSSProperties;
  save: () => void;
}

function EditForm({ form, setForm, box, save }: EditFormProps) {
  const set = (key: keyof IdentityEdit) => (e: { target: { value: string } }) => setForm({ ...form, [key]: e.target.value });
  return (
    <section data-panel="identity-edit" style={{ ...box, display: 'flex', flexDirection: 'column', gap: 8 }}>
      <label style={fieldLabel}>
        Name
        <input style={{ ...field, fontFamily: FONTS.display, fontSize: 10 }} value={form.name} onChange={set('name')} />
      </label>
      <label style={fieldLabel}>
        Title
        <input style={field} value={form.title} onChange={set('title')} />
      </label>
      <label style={fieldLabel}>
        Role
        <select style={field} value={form.role} onChange={set('role')}>
          {AGENT_ROLES.map((r) => (
            <option key={r} value={r}>
              {capitalise(r)}
            </option>
          ))}
        </select>
      </label>
      <label style={fieldLabel}>
        Department
        <input style={field} value={form.department} onChange={set('department')} />
      </label>
      <label style={fieldLabel}>
        System Prompt
        <textarea style={{ ...field, resize: 'vertical' }} rows={3} value={form.systemPrompt} onChange={set('systemPrompt')} />
      </label>
      <div style={{ display: 'flex', gap: 8 }}>
        <button type="button" onClick={save} style={{ ...field, width: 'auto', background: PALETTE.forest, color: PALETTE.cream, border: 'none' }}>
          Save
        </button>
        <button type="button" onClick={() => setForm(null)} style={{ ...field, width: 'auto' }}>
          Cancel
        </button>
      </div>
    </section>
  );
}
