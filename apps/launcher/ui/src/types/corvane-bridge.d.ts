// The page-side API that the native shell injects at document start.

export interface CorvaneChannel {
  /** Receives the native side's messages one by one, in the order they were sent. */
  onmessage: (message: unknown) => void;
  readonly id: number;
  /** Serialises as "__CHANNEL__:<id>" inside command arguments. */
  toJSON(): string;
}

export interface CorvaneBridge {
  readonly inShell: boolean;
  readonly label: string;
  /** Rejects with the native side's error string. */
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  readonly Channel: new (onmessage?: (message: unknown) => void) => CorvaneChannel;
}

declare global {
  interface Window {
    __CORVANE__?: CorvaneBridge;
  }
}
