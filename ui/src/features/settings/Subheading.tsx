import type { ReactNode } from 'react';
import { bodyText } from '../../kit';

// A heading inside a settings section: bold body text, under the section's display-face title.
export function Subheading({ children }: { children: ReactNode }) {
  return <h3 style={{ ...bodyText(13), fontWeight: 600 }}>{children}</h3>;
}
