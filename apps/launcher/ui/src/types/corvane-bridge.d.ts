// The page-side API that the native shell injects at document start.

export interface CorvaneChannel {
  onmessage: (message: unknown) => void;
  /** Serialises as "__CHANNEL__:<id>" inside command arguments. */
  toJSON(): string;
}

export interface CorvaneBridge {
  readonly inShell: boolean;
  readonly label: string;
  /** Rejects with the native side's error string. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  readonly Channel: new () => CorvaneChannel;
}

declare global {
  interface Window {
    __CORVANE__?: CorvaneBridge;
  }
}
