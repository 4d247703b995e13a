// The screens other parts of the interface supply to the app shell. Each registers its
// component in SHELL_SLOTS; a slot left empty renders nothing.

import type { ComponentType } from 'react';
import type { CliHireMode } from '../hire/cliHire';
import type { DetectedCLIAgent } from '../host/hostTypes';
import { DashboardPage } from './DashboardPage';
import { CliHireModal } from './hire/CliHireModal';
import { HirePage } from './hire/HirePage';
import { OfficeMapmaker } from './OfficeMapmaker';
import { OfficeRenderer } from './OfficeRenderer';
import { RightPanel } from './RightPanel';
import { Sidebar } from './Sidebar';
import { TopBar } from './TopBar';

export type { CliHireMode };

export interface CliHireModalProps {
  open: boolean;
  onClose: () => void;
  detectedAgents: DetectedCLIAgent[];
  mode: CliHireMode;
}

export interface ShellSlots {
  // Above every page.
  TopBar?: ComponentType;
  // At the left of every page.
  Sidebar?: ComponentType;
  // The Office page: the scene fills the page area, the panel sits at its right.
  OfficeRenderer?: ComponentType;
  RightPanel?: ComponentType;
  HirePage?: ComponentType;
  DashboardPage?: ComponentType;
  // A section of the Settings page.
  OfficeMapmaker?: ComponentType;
  CliHireModal?: ComponentType<CliHireModalProps>;
}

export const SHELL_SLOTS: ShellSlots = {
  TopBar,
  Sidebar,
  OfficeRenderer,
  RightPanel,
  HirePage,
  DashboardPage,
  OfficeMapmaker,
  CliHireModal,
};
