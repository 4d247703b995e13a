import { type ReactNode, useEffect, useRef, useState } from 'react';
import { getSessionToken, saveDefaultModel } from '../../host/commands';
import { useAppStore } from '../../store/appStore';
import { PALETTE } from '../../theme';
import { bodyText, displayHeading } from '../../kit';
import { ApiKeyManager } from '../vault/ApiKeyManager';
import { ModelPicker } from '../vault/ModelPicker';
import { OfficeMapmaker } from '../office/OfficeMapmaker';
import { BackupSection } from './BackupSection';
import { CliAgentsSection } from './CliAgentsSection';
import { SessionTokenBox } from './SessionTokenBox';

export const AGENT_ENDPOINT = 'ws://localhost:9746';

export interface SettingsPageProps {
  // Opens the command-line hire dialog in settings mode; without it the button does nothing.
  onOpenHireModal?: () => void;
}

function Panel({ children, name }: { children: ReactNode; name: string }) {
  return (
    <section
      data-settings-section={name}
      style={{ background: PALETTE.parchment, border: `1px solid ${PALETTE.wood}`, borderRadius: 8, padding: 20 }}
    >
      {children}
    </section>
  );
}

export function SettingsPage({ onOpenHireModal }: SettingsPageProps) {
  const [token, setToken] = useState<string | null>(null);
  const defaultModel = useAppStore((s) => s.defaultModel);
  const setDefaultModel = useAppStore((s) => s.setDefaultModel);

  useEffect(() => {
    void getSessionToken().then(setToken);
  }, []);

  // Only a choice the user makes in the picker is stored. The picker also reports what it shows
  // on its first display and what it takes over from the store; storing those would save a
  // default model the user never chose. A change event of the picker's fields marks the report
  // it causes as the user's. An Ollama choice whose model is still blank is no default model yet.
  const userChoosing = useRef(false);
  const selectModel = (provider: string, model: string) => {
    if (!userChoosing.current || model.trim() === '') return;
    setDefaultModel({ provider, model });
    saveDefaultModel(provider, model).catch((e) => console.error('Failed to save default model:', e));
  };

  return (
    <div
      data-settings-page
      style={{ flex: 1, minHeight: 0, overflowY: 'auto', background: PALETTE.cream, padding: 24, boxSizing: 'border-box' }}
    >
      <div style={{ display: 'flex', flexDirection: 'column', gap: 24 }}>
        <h1 style={displayHeading(14)}>Settings</h1>
        <Panel name="cli-agents">
          <CliAgentsSection onHireClick={onOpenHireModal} />
        </Panel>
        <Panel name="api-keys">
          <ApiKeyManager />
        </Panel>
        <Panel name="default-model">
          <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
            <h2 style={displayHeading(12)}>Default Model</h2>
            <p style={bodyText(13, PALETTE.inkSoft)}>Select a provider and model to test your API key connection.</p>
            <div
              onChangeCapture={() => (userChoosing.current = true)}
              onChange={() => (userChoosing.current = false)}
            >
              <ModelPicker provider={defaultModel?.provider} model={defaultModel?.model} onSelect={selectModel} />
            </div>
          </div>
        </Panel>
        <Panel name="office-mapmaker">
          <OfficeMapmaker />
        </Panel>
        <Panel name="backup">
          <BackupSection />
        </Panel>
        <Panel name="agent-connection">
          <div style={{ display: 'flex', flexDirection: 'column', gap: 10 }}>
            <h2 style={displayHeading(12)}>Agent Connection</h2>
            <p style={bodyText(13, PALETTE.inkSoft)}>Use this session token to connect BYO agents via the Python or TypeScript SDK.</p>
            <SessionTokenBox token={token} />
            <p style={bodyText(12, PALETTE.inkSoft)}>WebSocket endpoint: {AGENT_ENDPOINT}</p>
          </div>
        </Panel>
      </div>
    </div>
  );
}
