// Files the agent's workspace produced while the Tasks tab was open.

import { fileTypeIcon, formatFileAge, formatFileSize } from './format';
import type { WorkspaceFileEvent } from './workProducts';
import { PALETTE } from '../../theme';
import { Heading, Text } from '../../kit';
import { CLIPPED, FILL, row, TIGHT_HEADING } from './look';

export function WorkProductsList({ products }: { products: readonly WorkspaceFileEvent[] }) {
  const now = Date.now();
  return (
    <section data-panel="work-products">
      <Heading level={3} size={8} style={{ ...TIGHT_HEADING, margin: '8px 0 6px' }}>
        Work Products
      </Heading>
      {products.map((p) => (
        <Text as="div" size={12} key={p.filePath} title={p.filePath} data-panel="work-product" style={{ ...row(6), padding: '3px 0' }}>
          <span aria-hidden>{fileTypeIcon(p.fileName)}</span>
          <span style={{ ...FILL, ...CLIPPED }}>{p.fileName}</span>
          <span style={SOFT}>{formatFileSize(p.fileSize)}</span>
          <span style={SOFT}>{formatFileAge(p.modifiedAt, now)}</span>
        </Text>
      ))}
    </section>
  );
}

const SOFT = { color: PALETTE.inkSoft } as const;
