// The name under which a command-line agent's runner and workspace are kept.
export const agentSlug = (name: string): string => name.toLowerCase().replace(/\s+/g, '-');
