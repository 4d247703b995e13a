// The name under which a command-line agent's runner and workspace are kept.
export const agentSlug = (name: string): string => name.toLowerCase().replace(/\s+/g, '-');

// The data directory as the host expects it from the interface (the host resolves the "~");
// a runner's workspace lives below it.
export const QUISKON_DIR = '~/.quiskon';
