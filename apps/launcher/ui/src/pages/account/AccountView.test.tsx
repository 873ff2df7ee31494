import { fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { renderPage, until } from "../pageTestKit";
import { AccountView } from "./AccountView";

// Whole pages render in the real providers; on a busy machine the first render alone can take seconds.
vi.setConfig({ testTimeout: 30_000 });

vi.mock("../../hooks/useInterfaceSounds", async () => ({
  useInterfaceSounds: (await import("../soundStandIn")).soundHookStandIn,
}));

describe("AccountView", () => {
  it("shows the player, checks for updates and signs out, disabled while signing out", async () => {
    const check = vi.fn();
    const { shell, store } = await renderPage(<AccountView onCheckUpdates={check} />);
    expect(screen.getByRole("heading", { level: 2 }).textContent).toBe("Anna Smith");
    expect(screen.getByText("anna@example.com")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Check for updates" }));
    expect(check).toHaveBeenCalledWith();

    const signOuts = shell.hold("sign_out");
    const signOut = screen.getByRole("button", { name: "Sign out" }) as HTMLButtonElement;
    fireEvent.click(signOut);
    await until(() => signOuts.waiting.length === 1);
    expect(signOut.disabled).toBe(true);
    signOuts.next().resolve();
    await until(() => store().user === null && !store().pending);
  });
});
