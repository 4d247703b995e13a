import { Component, type ErrorInfo, type ReactNode } from 'react';
import { FONTS, PALETTE } from '../../theme';
import { Button, Card, Heading, Text } from '../../kit';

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
        <Card gap={12} style={{ maxWidth: 512, width: '100%', border: `2px solid ${PALETTE.brick}` }}>
          <Heading size={14} colour={PALETTE.brick}>
            Something went wrong
          </Heading>
          <Text>An error occurred while rendering this view. Try switching to another page or restarting the app.</Text>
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
          <Button
            style={{ alignSelf: 'flex-start' }}
            onClick={() => this.setState({ hasError: false, error: null, componentStack: '' })}
          >
            Try Again
          </Button>
        </Card>
      </div>
    );
  }
}
