import { useEffect, useState } from 'react';
import { checkCliAuthWithTimeout } from '../../host/cliAuth';
import { detectCliAgents, launchCliLogin, listManagedAgents, startManagedAgent, stopManagedAgent } from '../../host/commands';
import type { ManagedAgentInfo } from '../../host/hostTypes';
import { STORAGE_KEYS } from '../../host/storageKeys';
import {
  AUTH_BADGES,
  authStatusOf,
  checkingRows,
  type DetectedRow,
  installHint,
  isRunnerRunning,
  officeCliAgents,
} from './cliAgents';
import { agentSlug, QUISKON_DIR } from '../../util/slug';
import { useAppStore } from '../../store/appStore';
import { FONTS, PALETTE } from '../../theme';
import type { AgentState } from '../../types';
import { badge, bodyText, button, displayHeading, dot, useHover } from '../../kit';

const RESET_NOTICE_MS = 3000;

function Badge({ text, colour }: { text: string; colour: string }) {
  return (
    <span data-badge={text} style={badge(colour)}>
      <span style={dot(6, colour)} />
      {text}
    </span>
  );
}

const smallButton = (colour: string) => ({ ...button(colour), fontSize: 12, padding: '4px 10px' });

export function CliAgentsSection({ onHireClick }: { onHireClick?: () => void }) {
  const [rows, setRows] = useState<DetectedRow[]>([]);
  const [scanning, setScanning] = useState(false);
  const [runners, setRunners] = useState<ManagedAgentInfo[]>([]);
  const [resetNotice, setResetNotice] = useState(false);
  const agentsMap = useAppStore((s) => s.agents);
  const officeAgents = officeCliAgents(agentsMap.values());

  const scan = async () => {
    setScanning(true);
    try {
      const agents = await detectCliAgents();
      setRows(checkingRows(agents));
      // Every tool is checked at once; the rows change once, when the slowest has answered.
      const checked = await Promise.all(
        agents.map(async (agent): Promise<DetectedRow> =>
          agent.available
            ? { agent, authStatus: authStatusOf(await checkCliAuthWithTimeout(agent.binary_name)) }
            : { agent, authStatus: 'not_found' },
        ),
      );
      setRows(checked);
    } catch {
      // The rows stay as they were.
    } finally {
      setScanning(false);
    }
  };

  const refreshRunners = async () => {
    try {
      setRunners(await listManagedAgents());
    } catch {
      // The last list stays.
    }
  };

  useEffect(() => {
    void scan();
    void refreshRunners();
  }, []);

  const startRunner = async (a: AgentState) => {
    try {
      // With its agent's id the runner registers as that agent, so commands reach it.
      await startManagedAgent(agentSlug(a.identity.name), QUISKON_DIR, a.identity.id);
    } catch {
      // The badge follows the refresh only.
    }
    await refreshRunners();
  };

  const stopRunner = async (a: AgentState) => {
    try {
      await stopManagedAgent(agentSlug(a.identity.name));
    } catch {
      // As above.
    }
    await refreshRunners();
  };

  useEffect(() => {
    if (!resetNotice) return;
    const timer = setTimeout(() => setResetNotice(false), RESET_NOTICE_MS);
    return () => clearTimeout(timer);
  }, [resetNotice]);

  return (
    <div style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
      <h2 style={displayHeading(12)}>CLI Agents</h2>
      <h3 style={{ ...bodyText(13), fontWeight: 600 }}>Detected Tools</h3>
      {rows.length === 0 && !scanning && (
        <p style={bodyText(13, PALETTE.inkSoft)}>No CLI tools detected. Install one to get started.</p>
      )}
      {rows.map(({ agent, authStatus }) => {
        const hint = authStatus === 'not_found' ? installHint(agent.binary_name) : undefined;
        return (
          <div
            key={agent.binary_name}
            data-cli-row={agent.binary_name}
            style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 12 }}
          >
            <div style={{ display: 'flex', flexDirection: 'column', minWidth: 0 }}>
              <span style={{ ...bodyText(14), fontWeight: 600 }}>{agent.display_name}</span>
              <span
                style={{
                  fontFamily: FONTS.terminal,
                  fontSize: 11,
                  color: PALETTE.inkSoft,
                  overflow: 'hidden',
                  textOverflow: 'ellipsis',
                  whiteSpace: 'nowrap',
                }}
              >
                {agent.binary_path || agent.provider}
              </span>
            </div>
            <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexShrink: 0 }}>
              <Badge {...AUTH_BADGES[authStatus]} />
              {authStatus === 'needs_login' && (
                <button
                  type="button"
                  style={smallButton(PALETTE.forest)}
                  onClick={() => void launchCliLogin(agent.binary_name).catch(() => {})}
                >
                  Log in
                </button>
              )}
              {authStatus === 'timed_out' && (
                <button type="button" style={smallButton(PALETTE.gold)} onClick={() => void scan()}>
                  Retry
                </button>
              )}
              {hint && (
                <code
                  style={{ fontFamily: FONTS.terminal, fontSize: 10, color: '#00FF66', background: PALETTE.ink, padding: '2px 6px', borderRadius: 3 }}
                >
                  {hint}
                </code>
              )}
            </div>
          </div>
        );
      })}
      <button
        type="button"
        disabled={scanning}
        onClick={() => void scan()}
        style={{
          ...button('transparent', PALETTE.ink),
          border: `1px solid ${PALETTE.wood}`,
          alignSelf: 'flex-start',
          cursor: scanning ? 'wait' : 'pointer',
        }}
      >
        {scanning ? 'Scanning...' : 'Rescan'}
      </button>
      {officeAgents.length > 0 && (
        <>
          <h3 style={{ ...bodyText(13), fontWeight: 600 }}>Your Agents</h3>
          {officeAgents.map((a) => {
            const running = isRunnerRunning(a.identity.name, runners);
            return (
              <div
                key={a.identity.id}
                data-office-cli-agent={a.identity.id}
                style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 12 }}
              >
                <div style={{ display: 'flex', flexDirection: 'column' }}>
                  <span style={{ ...bodyText(14), fontWeight: 600 }}>{a.identity.name}</span>
                  <span style={bodyText(12, PALETTE.inkSoft)}>
                    {a.identity.role} · {a.identity.department}
                  </span>
                </div>
                <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
                  {running ? (
                    <>
                      <Badge text="Running" colour={PALETTE.forest} />
                      <button type="button" style={smallButton(PALETTE.brick)} onClick={() => void stopRunner(a)}>
                        Stop
                      </button>
                    </>
                  ) : (
                    <>
                      <Badge text="Stopped" colour={PALETTE.inkSoft} />
                      <button type="button" style={smallButton(PALETTE.forest)} onClick={() => void startRunner(a)}>
                        Start
                      </button>
                    </>
                  )}
                </div>
              </div>
            );
          })}
        </>
      )}
      <HireButton onClick={onHireClick} />
      <div style={{ textAlign: 'center' }}>
        {resetNotice ? (
          <span style={bodyText(12, PALETTE.forest)}>First-hire prompt will appear next time you visit the Office.</span>
        ) : (
          <button
            type="button"
            style={{ ...bodyText(12, PALETTE.inkSoft), background: 'none', border: 'none', textDecoration: 'underline', cursor: 'pointer' }}
            onClick={() => {
              localStorage.removeItem(STORAGE_KEYS.firstHireDismissed);
              setResetNotice(true);
            }}
          >
            Reset first-hire wizard
          </button>
        )}
      </div>
    </div>
  );
}

function HireButton({ onClick }: { onClick?: () => void }) {
  const [hot, hover] = useHover();
  return (
    <button
      type="button"
      onClick={() => onClick?.()}
      {...hover}
      style={{ ...button(hot ? PALETTE.goldLight : PALETTE.gold, PALETTE.ink), width: '100%', fontSize: 15, fontWeight: 600 }}
    >
      Hire a New Agent
    </button>
  );
}
