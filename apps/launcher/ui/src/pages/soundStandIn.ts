// Page tests record the sounds by name instead of playing them:
//   vi.mock("../../hooks/useInterfaceSounds", async () => ({
//     useInterfaceSounds: (await import("../soundStandIn")).soundHookStandIn }));
export const played: string[] = [];

export function soundHookStandIn(initialSoundsOn: boolean) {
  return { soundsOn: initialSoundsOn, toggleSounds: () => {}, playSound: (name: string) => void played.push(name) };
}
