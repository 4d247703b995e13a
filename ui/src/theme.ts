import type { AgentStatus } from './types';

// The style sheet (styles/theme.css) declares the same colours as custom properties.
export const PALETTE = {
  forest: '#2D8B46',
  forestLight: '#4CAF6A',
  gold: '#E8A828',
  goldLight: '#F5C44A',
  sky: '#4A9BD9',
  brick: '#D94F3D',
  royal: '#6B4FA0',
  cream: '#FFF8E7',
  parchment: '#F5ECD7',
  ink: '#2C2416',
  inkSoft: '#5C4F3A',
  wood: '#C4A97D',
  bark: '#8B6F47',
} as const;

// Each text face is followed by the bundled icon faces (symbolFonts.ts), so an emoji or a
// symbol the text face lacks never falls to whatever the machine has, or to nothing.
export const FONTS = {
  display: '"Press Start 2P", "Twemoji", "Noto Sans Symbols", "Noto Sans Symbols 2", cursive',
  body: '"Outfit", "Twemoji", "Noto Sans Symbols", "Noto Sans Symbols 2", sans-serif',
  terminal: '"JetBrains Mono", "Twemoji", "Noto Sans Symbols", "Noto Sans Symbols 2", monospace',
} as const;

export const STATUS_COLOURS: Readonly<Record<AgentStatus, string>> = {
  quisked_on: PALETTE.forest,
  working: PALETTE.sky,
  blocked: PALETTE.gold,
  break: PALETTE.royal,
  error: PALETTE.brick,
  offline: PALETTE.inkSoft,
  quisked_off: PALETTE.inkSoft,
};

export const DEPARTMENT_COLOURS: Readonly<Record<string, string>> = {
  Marketing: PALETTE.forest,
  Engineering: PALETTE.sky,
  Research: PALETTE.royal,
  Operations: PALETTE.gold,
};

export const TASK_STATUS_ICONS: Readonly<Record<string, string>> = {
  completed: '✅',
  in_progress: '🔵',
  failed: '❌',
  partial: '⚠️',
};

export const TASK_STATUS_COLOURS: Readonly<Record<string, string>> = {
  completed: PALETTE.forest,
  in_progress: PALETTE.sky,
  failed: PALETTE.brick,
  partial: PALETTE.gold,
};

const has = (table: object, key: string) => Object.prototype.hasOwnProperty.call(table, key);

// Keys come from agents and stored rows, so any text may arrive here.
export const statusColour = (status: string): string =>
  has(STATUS_COLOURS, status) ? STATUS_COLOURS[status as AgentStatus] : PALETTE.inkSoft;

export const departmentColour = (department: string): string =>
  has(DEPARTMENT_COLOURS, department) ? DEPARTMENT_COLOURS[department] : PALETTE.inkSoft;

const HEX_COLOUR = /^#[0-9a-fA-F]{6}$/;

export const isHexColour = (text: unknown): text is string =>
  typeof text === 'string' && HEX_COLOUR.test(text);

// The scene renderer takes colours as integers. A text of another form would give NaN and
// leave a shape undrawn, so it maps to inkSoft like any colour the tables lack.
export const hexToNumber = (hex: string): number =>
  parseInt((isHexColour(hex) ? hex : PALETTE.inkSoft).slice(1), 16);

// A colour text at an opacity, for style sheets that take one fill colour.
export const withAlpha = (hex: string, alpha: number): string => {
  const n = hexToNumber(hex);
  return `rgba(${(n >> 16) & 0xff}, ${(n >> 8) & 0xff}, ${n & 0xff}, ${alpha})`;
};
