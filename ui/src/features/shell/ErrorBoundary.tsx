import { Component, type ErrorInfo, type ReactNode } from 'react';
import { FONTS, PALETTE } from '../../theme';
import { button, displayHeading, bodyText } from '../../kit';

interface State {
  hasError: boolean;
  error: unknown;
  componentStack: string;
}

// Wraps only the page, so the bars and the banner keep working when a page fails to render.
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { hasError: false, error: null, componentStack: '' };

  static getDerivedStateFromError(error: unknown): Partial<State> {
    return { hasError: true, error };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    const componentStack = info.componentStack ?? '';
    this.setState({ componentStack });
    console.error('ErrorBoundary caught:', error, componentStack);
  }

  render() {
    if (!this.state.hasError) return this.props.children;
    const { error, componentStack } = this.state;
    const text = error instanceof Error ? `${error.name}: ${error.message}` : String(error);
    return (
      <div data-error-boundary style={{ background: PALETTE.cream, padding: 32, display: 'flex', justifyContent: 'center' }}>
        <div
          style={{
            maxWidth: 512,
            width: '100%',
            background: PALETTE.parchment,
            border: `2px solid ${PALETTE.brick}`,
            borderRadius: 8,
            padding: 20,
            display: 'flex',
            flexDirection: 'column',
            gap: 12,
          }}
        >
          <h2 style={displayHeading(14, PALETTE.brick)}>Something went wrong</h2>
          <p style={bodyText(14)}>
            An error occurred while rendering this view. Try switching to another page or restarting the app.
          </p>
          <pre
            style={{
              fontFamily: FONTS.terminal,
              fontSize: 11,
              background: '#0A0A0A',
              color: '#00FF66',
              maxHeight: 192,
              overflow: 'auto',
              margin: 0,
              padding: 10,
              whiteSpace: 'pre-wrap',
            }}
          >
            {text}
            {componentStack}
          </pre>
          <button
            type="button"
            style={{ ...button(PALETTE.forest), alignSelf: 'flex-start' }}
            onClick={() => this.setState({ hasError: false, error: null, componentStack: '' })}
          >
            Try Again
          </button>
        </div>
      </div>
    );
  }
}
