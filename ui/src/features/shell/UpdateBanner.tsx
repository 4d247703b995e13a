import { availableText, progressFill, type UpdateInfo, type UpdateState } from './update';
import { FONTS, PALETTE } from '../../theme';
import { bodyText, useHover } from '../../kit';

export interface UpdateBannerProps {
  info: UpdateInfo;
  state: UpdateState;
  progress: number;
  onUpdateNow: () => void;
  onDismiss: () => void;
}

const oneLine = { whiteSpace: 'nowrap' } as const;

export function UpdateBanner({ info, state, progress, onUpdateNow, onDismiss }: UpdateBannerProps) {
  const [hot, hover] = useHover();
  return (
    <div
      data-update-banner={state}
      style={{
        height: 36,
        flexShrink: 0,
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '0 16px',
        background: PALETTE.parchment,
        borderLeft: `3px solid ${PALETTE.forest}`,
        borderBottom: `1px solid ${PALETTE.wood}`,
        boxSizing: 'border-box',
      }}
    >
      {state === 'available' && (
        <>
          <span
            data-update-text
            style={{ ...bodyText(12), flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', ...oneLine }}
          >
            {availableText(info)}
          </span>
          <button
            type="button"
            onClick={onUpdateNow}
            {...hover}
            style={{
              fontFamily: FONTS.body,
              fontSize: 11,
              fontWeight: 700,
              color: PALETTE.cream,
              background: hot ? PALETTE.forestLight : PALETTE.forest,
              border: 'none',
              borderRadius: 4,
              padding: '4px 10px',
              cursor: 'pointer',
            }}
          >
            Update Now
          </button>
          <button
            type="button"
            onClick={onDismiss}
            style={{
              fontFamily: FONTS.body,
              fontSize: 11,
              color: PALETTE.inkSoft,
              background: 'transparent',
              border: `1px solid ${PALETTE.wood}`,
              borderRadius: 4,
              padding: '3px 10px',
              cursor: 'pointer',
            }}
          >
            Later
          </button>
          <button
            type="button"
            aria-label="Dismiss"
            onClick={onDismiss}
            style={{
              fontSize: 14,
              color: PALETTE.inkSoft,
              background: 'transparent',
              border: 'none',
              cursor: 'pointer',
            }}
          >
            x
          </button>
        </>
      )}
      {state === 'downloading' && (
        <>
          <span style={{ ...bodyText(12), ...oneLine }}>Downloading update...</span>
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
          <span data-update-progress style={{ ...bodyText(11, PALETTE.inkSoft), ...oneLine }}>
            {progress}%
          </span>
        </>
      )}
      {state === 'installing' && (
        <span style={bodyText(12)}>Installing update... QuiskOn will restart shortly.</span>
      )}
    </div>
  );
}
