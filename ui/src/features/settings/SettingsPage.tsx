import { type ReactNode, useEffect, useRef, useState } from 'react';
import { getSessionToken, saveDefaultModel } from '../../host/commands';
import { useAppStore } from '../../store/appStore';
import { PALETTE } from '../../theme';
import { Card, Heading, Text } from '../../kit';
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

interface SectionProps {
  name: string;
  // Given, the section opens with this title and a line under it; otherwise its content brings its own.
  title?: string;
  intro?: string;
  // Content wider than the page (the mapmaker's grid of a large office) scrolls inside the section,
  // so the page itself never scrolls sideways at the smallest window.
  wide?: boolean;
  children: ReactNode;
}

function Section({ name, title, intro, wide = false, children }: SectionProps) {
  return (
    <Card
      as="section"
      data-settings-section={name}
      gap={title === undefined ? undefined : 10}
      style={wide ? { minWidth: 0, overflowX: 'auto' } : undefined}
    >
      {title !== undefined && (
        <>
          <Heading>{title}</Heading>
          <Text size={13} colour={PALETTE.inkSoft}>
            {intro}
          </Text>
        </>
      )}
      {children}
    </Card>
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
        <Heading level={1} size={14}>
          Settings
        </Heading>
        <Section name="cli-agents">
          <CliAgentsSection onHireClick={onOpenHireModal} />
        </Section>
        <Section name="api-keys">
          <ApiKeyManager />
        </Section>
        <Section name="default-model" title="Default Model" intro="Select a provider and model to test your API key connection.">
          <div onChangeCapture={() => (userChoosing.current = true)} onChange={() => (userChoosing.current = false)}>
            <ModelPicker provider={defaultModel?.provider} model={defaultModel?.model} onSelect={selectModel} />
          </div>
        </Section>
        <Section name="office-mapmaker" wide>
          <OfficeMapmaker />
        </Section>
        <Section name="backup">
          <BackupSection />
        </Section>
        <Section
          name="agent-connection"
          title="Agent Connection"
          intro="Use this session token to connect BYO agents via the Python or TypeScript SDK."
        >
          <SessionTokenBox token={token} />
          <Text size={12} colour={PALETTE.inkSoft}>
            WebSocket endpoint: {AGENT_ENDPOINT}
          </Text>
        </Section>
      </div>
    </div>
  );
}
