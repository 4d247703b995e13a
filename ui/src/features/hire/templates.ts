// The ready-made built-in agents, and what hiring one writes: the configuration file that the
// engine reads and the identity that the store holds.

import { avatarTable } from '../../avatar';
import type { AgentConfig } from '../../host/hostTypes';
import { avatarLook as look } from '../../office/geom/avatarLook';
import { PALETTE } from '../../theme';
import type { AgentIdentity, AvatarCustomisation, DefaultModel } from '../../types';
import { OLLAMA } from '../vault/catalogue';

export interface AgentTemplate {
  id: string;
  name: string;
  role: string;
  title: string;
  department: string;
  description: string;
  provider: string;
  model: string;
  systemPrompt: string;
  tools: readonly string[];
  avatarColor: string;
  avatarConfig: AvatarCustomisation;
  dailyTokenBudget: number;
  dailyCostBudget: number;
}

export const HIRE_TEMPLATES: readonly AgentTemplate[] = [
  {
    id: 'blog-writer',
    name: 'Blog Writer',
    role: 'writer',
    title: 'Senior Content Writer',
    department: 'Marketing',
    description: 'Writes blog posts, articles, and long-form content. Adapts tone to your brand voice.',
    provider: 'anthropic',
    model: 'claude-sonnet-4-5-20250929',
    systemPrompt:
      'You are a skilled blog writer. You create engaging, well-structured blog posts and articles. Adapt your tone and style to match the brand voice provided. Focus on clarity, readability, and SEO best practices.',
    tools: ['file_system'],
    avatarColor: PALETTE.forest,
    avatarConfig: look('tone-3', 'bob', 'auburn', 'blazer', 'forest', 'glasses'),
    dailyTokenBudget: 100_000,
    dailyCostBudget: 5,
  },
  {
    id: 'research-analyst',
    name: 'Research Analyst',
    role: 'researcher',
    title: 'Research Analyst',
    department: 'Research',
    description: 'Researches topics in depth, synthesises sources, and produces structured reports.',
    provider: 'anthropic',
    model: 'claude-sonnet-4-5-20250929',
    systemPrompt:
      'You are a thorough research analyst. You investigate topics deeply, cross-reference multiple sources, and produce well-structured reports with clear findings and actionable recommendations.',
    tools: ['web_search', 'file_system'],
    avatarColor: PALETTE.sky,
    avatarConfig: look('tone-2', 'short', 'dark-brown', 'suit', 'sky', 'none'),
    dailyTokenBudget: 150_000,
    dailyCostBudget: 8,
  },
  {
    id: 'code-reviewer',
    name: 'Code Reviewer',
    role: 'coder',
    title: 'Senior Code Reviewer',
    department: 'Engineering',
    description: 'Reviews code for bugs, security issues, and best practices. Suggests improvements.',
    provider: 'anthropic',
    model: 'claude-sonnet-4-5-20250929',
    systemPrompt:
      'You are an expert code reviewer. You analyse code for bugs, security vulnerabilities, performance issues, and adherence to best practices. Provide clear, actionable feedback with suggested improvements.',
    tools: ['file_system'],
    avatarColor: PALETTE.royal,
    avatarConfig: look('tone-5', 'cropped', 'black', 'hoodie', 'charcoal', 'headset'),
    dailyTokenBudget: 80_000,
    dailyCostBudget: 4,
  },
  {
    id: 'email-drafter',
    name: 'Email Drafter',
    role: 'writer',
    title: 'Communications Specialist',
    department: 'Marketing',
    description: 'Drafts professional emails, responses, and newsletters.',
    provider: 'openai',
    model: 'gpt-4o-mini',
    systemPrompt:
      'You are a professional email writer. You craft clear, concise, and effective emails for various business contexts. Maintain a professional yet approachable tone.',
    tools: [],
    avatarColor: PALETTE.gold,
    avatarConfig: look('tone-1', 'ponytail', 'blonde', 'blazer', 'cream', 'none'),
    dailyTokenBudget: 50_000,
    dailyCostBudget: 2,
  },
  {
    id: 'data-analyst',
    name: 'Data Analyst',
    role: 'analyst',
    title: 'Data Analyst',
    department: 'Operations',
    description: 'Analyses data, creates summaries, and identifies trends and insights.',
    provider: 'anthropic',
    model: 'claude-haiku-4-5-20251001',
    systemPrompt:
      'You are a data analyst. You process and analyse data to identify trends, patterns, and actionable insights. Present findings clearly with supporting evidence.',
    tools: ['file_system'],
    avatarColor: PALETTE.brick,
    avatarConfig: look('tone-4', 'spiky', 'brown', 'polo', 'brick', 'glasses'),
    dailyTokenBudget: 200_000,
    dailyCostBudget: 3,
  },
  {
    id: 'meeting-summariser',
    name: 'Meeting Summariser',
    role: 'analyst',
    title: 'Meeting Notes Specialist',
    department: 'Operations',
    description: 'Takes meeting transcripts and produces structured summaries with action items.',
    provider: 'openai',
    model: 'gpt-4o-mini',
    systemPrompt:
      'You summarise meetings efficiently. Extract key decisions, action items, and follow-ups from meeting transcripts. Present them in a clear, structured format.',
    tools: ['file_system'],
    avatarColor: PALETTE.wood,
    avatarConfig: look('tone-6', 'curly', 'black', 'suit', 'navy', 'none'),
    dailyTokenBudget: 80_000,
    dailyCostBudget: 1.5,
  },
  {
    id: 'social-media-manager',
    name: 'Social Media Manager',
    role: 'writer',
    title: 'Social Media Strategist',
    department: 'Marketing',
    description: 'Creates social media posts, captions, and content calendars.',
    provider: 'anthropic',
    model: 'claude-haiku-4-5-20251001',
    systemPrompt:
      'You are a social media manager. You create engaging posts, captions, and content calendars optimised for each platform. Stay current with trends and best practices.',
    tools: [],
    avatarColor: PALETTE.forestLight,
    avatarConfig: look('tone-2', 'long', 'pink', 'hoodie', 'pink', 'hat'),
    dailyTokenBudget: 60_000,
    dailyCostBudget: 1,
  },
  {
    id: 'proofreader',
    name: 'Proofreader',
    role: 'writer',
    title: 'Senior Proofreader',
    department: 'Marketing',
    description: 'Reviews text for grammar, spelling, clarity, and style consistency.',
    provider: 'openai',
    model: 'gpt-4o-mini',
    systemPrompt:
      'You are a meticulous proofreader. You review text for grammar, spelling, punctuation, clarity, and style consistency. Provide corrections with brief explanations.',
    tools: ['file_system'],
    avatarColor: PALETTE.bark,
    avatarConfig: look('tone-3', 'braided', 'silver', 'lab-coat', 'white', 'glasses'),
    dailyTokenBudget: 40_000,
    dailyCostBudget: 0.5,
  },
];

// The model a template is hired on: its own when its provider needs no key or has one, else the user's default
// model when that one can run (a local model, or a provider with a key); null when neither can. `keyProviders`
// null means the keys are not known (a closed vault): the template's own model is assumed.
export const templateModel = (
  t: Pick<AgentTemplate, 'provider' | 'model'>,
  keyProviders: readonly string[] | null,
  fallback: DefaultModel | null,
): DefaultModel | null => {
  const runs = (provider: string) => provider === OLLAMA || keyProviders === null || keyProviders.includes(provider);
  if (runs(t.provider)) return { provider: t.provider, model: t.model };
  return fallback && fallback.model !== '' && runs(fallback.provider) ? { ...fallback } : null;
};

// The template moved onto `model`.
export const onModel = (t: AgentTemplate, model: DefaultModel): AgentTemplate => ({ ...t, ...model });

// The configuration file of an agent hired from `t` under `id`.
export const templateAgentConfig = (t: AgentTemplate, id: string): AgentConfig => ({
  identity: { id, name: t.name, role: t.role, title: t.title, department: t.department },
  model: { provider: t.provider, model: t.model },
  preferences: {
    max_concurrent_tasks: 1,
    daily_token_budget: t.dailyTokenBudget,
    daily_cost_budget: t.dailyCostBudget,
    tools: [...t.tools],
  },
  system_prompt: { content: t.systemPrompt },
  avatar: avatarTable(t.avatarConfig),
});

// The identity registered in the store for that agent.
export const templateIdentity = (t: AgentTemplate, id: string, now: string): AgentIdentity => ({
  id,
  name: t.name,
  role: t.role,
  title: t.title,
  department: t.department,
  avatar: { color: t.avatarColor, customisation: { ...t.avatarConfig } },
  capabilities: [...t.tools],
  model: t.model,
  provider: t.provider,
  systemPrompt: t.systemPrompt,
  createdAt: now,
});
