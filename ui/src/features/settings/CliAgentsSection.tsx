import { type HTMLAttributes, type ReactNode, useEffect, useState } from 'react';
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
import { QUISKON_DIR } from '../../util/slug';
import { runnerSlugOf } from '../../store/runnerSlugs';
import { useAppStore } from '../../store/appStore';
import { FONTS, PALETTE } from '../../theme';
import type { AgentState } from '../../types';
import { badge, bodyText, Button, type ButtonProps, dot, Heading, Text, useHover } from '../../kit';
import { Subheading } from './Subheading';

const RESET_NOTICE_MS = 3000;

function Badge({ text, colour }: { text: string; colour: string }) {
  return (
    <span data-badge={text} style={badge(colour)}>
      <span style={dot(6, colour)} />
      {text}
    </span>
  );
}

// The compact button of a row.
function SmallButton(props: ButtonProps) {
  return <Button {...props} style={{ fontSize: 12, padding: '4px 10px' }} />;
}

// A row of a list: a name over its detail, and the row's badge and actions beside them.
function NameRow({ name, detail, children, ...data }: { name: string; detail: ReactNode; children: ReactNode } & HTMLAttributes<HTMLDivElement>) {
  return (
    <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', gap: 12 }} {...data}>
      <div style={{ display: 'flex', flexDirection: 'column', minWidth: 0 }}>
        <span style={{ ...bodyText(14), fontWeight: 600 }}>{name}</span>
        {detail}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexShrink: 0 }}>{children}</div>
    </div>
  );
}

// Where a tool was found, in the terminal face, cut to one line; a tool not found has no line.
const TOOL_PATH = {
  fontFamily: FONTS.terminal,
  fontSize: 11,
  color: PALETTE.inkSoft,
  overflow: 'hidden',
  textOverflow: 'ellipsis',
  whiteSpace: 'nowrap',
} as const;

export function CliAgentsSection({ onHireClick }: { onHireClick?: () => void }) {
  const [rows, setRows] = useState<DetectedRow[]>([]);
  const [scanning, setScanning] = useState(false);
  const [runners, setRunners] = useState<ManagedAgentInfo[]>([]);
  const [resetNotice, setResetNotice] = useState(false);
  // What a login press answered, by tool: the command to run where no terminal could be opened, or why it failed.
  const [loginTexts, setLoginTexts] = useState<Record<string, string>>({});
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
      await startManagedAgent(runnerSlugOf(a.identity), QUISKON_DIR, a.identity.id);
    } catch {
      // The badge follows the refresh only.
    }
    await refreshRunners();
  };

  const logIn = async (binary: string) => {
    let text: string;
    try {
      text = (await launchCliLogin(binary)) ?? '';
    } catch {
      text = 'Failed to launch login. Please try again.';
    }
    setLoginTexts((texts) => ({ ...texts, [binary]: text }));
  };

  const stopRunner = async (a: AgentState) => {
    try {
      await stopManagedAgent(runnerSlugOf(a.identity));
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
      <Heading>CLI Agents</Heading>
      <Subheading>Detected Tools</Subheading>
      {rows.length === 0 && !scanning && (
        <Text size={13} colour={PALETTE.inkSoft}>
          No CLI tools detected. Install one to get started.
        </Text>
      )}
      {rows.map(({ agent, authStatus }) => {
        const hint =
          authStatus === 'not_found'
            ? installHint(agent.binary_name)
            : authStatus === 'needs_login'
              ? loginTexts[agent.binary_name] || undefined
              : undefined;
        return (
          <NameRow
            key={agent.binary_name}
            data-cli-row={agent.binary_name}
            name={agent.display_name}
            detail={agent.binary_path ? <span style={TOOL_PATH}>{agent.binary_path}</span> : null}
          >
            <Badge {...AUTH_BADGES[authStatus]} />
            {authStatus === 'needs_login' && (
              <SmallButton onClick={() => void logIn(agent.binary_name)}>Log in</SmallButton>
            )}
            {authStatus === 'timed_out' && (
              <SmallButton colour={PALETTE.gold} onClick={() => void scan()}>
                Retry
              </SmallButton>
            )}
            {hint && (
              <code style={{ fontFamily: FONTS.terminal, fontSize: 10, color: '#00FF66', background: PALETTE.ink, padding: '2px 6px', borderRadius: 3 }}>
                {hint}
              </code>
            )}
          </NameRow>
        );
      })}
      <Button
        variant="outline"
        colour={PALETTE.ink}
        disabled={scanning}
        onClick={() => void scan()}
        style={{ alignSelf: 'flex-start', cursor: scanning ? 'wait' : 'pointer' }}
      >
        {scanning ? 'Scanning...' : 'Rescan'}
      </Button>
      {officeAgents.length > 0 && (
        <>
          <Subheading>Your Agents</Subheading>
          {officeAgents.map((a) => {
            const running = isRunnerRunning(a.identity, runners);
            return (
              <NameRow
                key={a.identity.id}
                data-office-cli-agent={a.identity.id}
                name={a.identity.name}
                detail={
                  <Text as="span" size={12} colour={PALETTE.inkSoft}>
                    {a.identity.role} · {a.identity.department}
                  </Text>
                }
              >
                {running ? (
                  <>
                    <Badge text="Running" colour={PALETTE.forest} />
                    <SmallButton colour={PALETTE.brick} onClick={() => void stopRunner(a)}>
                      Stop
                    </SmallButton>
                  </>
                ) : (
                  <>
                    <Badge text="Stopped" colour={PALETTE.inkSoft} />
                    <SmallButton onClick={() => void startRunner(a)}>Start</SmallButton>
                  </>
                )}
              </NameRow>
            );
          })}
        </>
      )}
      <HireButton onClick={onHireClick} />
      <div style={{ textAlign: 'center' }}>
        {resetNotice ? (
          <Text as="span" size={12} colour={PALETTE.forest}>
            First-hire prompt will appear next time you visit the Office.
          </Text>
        ) : (
          <Button
            variant="plain"
            style={RESET_LINK}
            onClick={() => {
              localStorage.removeItem(STORAGE_KEYS.firstHireDismissed);
              setResetNotice(true);
            }}
          >
            Reset first-hire wizard
          </Button>
        )}
      </div>
    </div>
  );
}

// Reads as a link: the body's weight and a browser button's own padding.
const RESET_LINK = { fontSize: 12, fontWeight: 'normal', padding: '1px 6px', textDecoration: 'underline' } as const;

function HireButton({ onClick }: { onClick?: () => void }) {
  const [hot, hover] = useHover();
  return (
    <Button
      colour={hot ? PALETTE.goldLight : PALETTE.gold}
      textColour={PALETTE.ink}
      onClick={() => onClick?.()}
      {...hover}
      style={{ width: '100%', fontSize: 15 }}
    >
      Hire a New Agent
    </Button>
  );
}
