import { availableText, failureText, PACKAGED_TEXT, progressFill, type UpdateInfo, type UpdateState } from './update';
import { PALETTE } from '../../theme';
import { Button, Text, useHover } from '../../kit';
import { edgeStrip } from './TopBar';

export interface UpdateBannerProps {
  info: UpdateInfo;
  state: UpdateState;
  progress: number;
  failure?: string | null;
  // False where the package manager updates the program: no "Update Now", but where to update instead.
  installsItself?: boolean;
  onUpdateNow: () => void;
  onDismiss: () => void;
}

const oneLine = { whiteSpace: 'nowrap' } as const;
// The banner's buttons are smaller than the page's, to fit its height.
const small = { fontSize: 11, fontWeight: 400 } as const;

export function UpdateBanner({
  info,
  state,
  progress,
  failure = null,
  installsItself = true,
  onUpdateNow,
  onDismiss,
}: UpdateBannerProps) {
  const [hot, hover] = useHover();
  return (
    <div
      data-update-banner={state}
      style={{
        ...edgeStrip({ height: 36 }, PALETTE.parchment),
        alignItems: 'center',
        gap: 10,
        padding: '0 16px',
        borderLeft: `3px solid ${PALETTE.forest}`,
        borderBottom: `1px solid ${PALETTE.wood}`,
        boxSizing: 'border-box',
      }}
    >
      {state === 'available' && (
        <>
          <Text
            as="span"
            data-update-text
            size={12}
            style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', ...oneLine }}
          >
            {availableText(info)}
          </Text>
          {failure !== null && (
            <Text
              as="span"
              role="alert"
              data-update-failure
              title={failureText(failure)}
              size={12}
              colour={PALETTE.brick}
              style={{ flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', ...oneLine }}
            >
              {failureText(failure)}
            </Text>
          )}
          {installsItself ? (
            <Button
              onClick={onUpdateNow}
              {...hover}
              colour={hot ? PALETTE.forestLight : PALETTE.forest}
              style={{ ...small, fontWeight: 700, padding: '4px 10px' }}
            >
              Update Now
            </Button>
          ) : (
            <Text as="span" data-update-packaged size={12} colour={PALETTE.inkSoft} style={oneLine}>
              {PACKAGED_TEXT}
            </Text>
          )}
          <Button variant="outline" onClick={onDismiss} style={{ ...small, padding: '3px 10px' }}>
            Later
          </Button>
          <Button variant="plain" aria-label="Dismiss" onClick={onDismiss} style={{ fontSize: 14, fontWeight: 400, padding: '1px 6px' }}>
            x
          </Button>
        </>
      )}
      {state === 'downloading' && (
        <>
          <Text as="span" size={12} style={oneLine}>
            Downloading update...
          </Text>
          <span style={{ flex: 1, height: 6, background: PALETTE.wood, borderRadius: 3, overflow: 'hidden' }}>
            <span
              data-update-fill
              style={{
                display: 'block',
                height: '100%',
                width: `${progressFill(progress)}%`,
                background: PALETTE.forest,
                borderRadius: 3,
                transition: 'width 0.3s ease',
              }}
            />
          </span>
          <Text as="span" data-update-progress size={11} colour={PALETTE.inkSoft} style={oneLine}>
            {progress}%
          </Text>
        </>
      )}
      {state === 'installing' && (
        <Text as="span" size={12}>
          Installing update... QuiskOn will restart shortly.
        </Text>
      )}
    </div>
  );
}
