import { act, fireEvent, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { renderWithProviders, settle } from "../../app/testing";
import { type LauncherValue, useLauncher } from "../../stores/launcher";
import { user } from "../../test-support/fixtures";
import { installMockShell } from "../../test-support/mockShell";
import { SignInScreen } from "./SignInScreen";

// Whole screens render here; on a busy machine the first render alone can take seconds.
vi.setConfig({ testTimeout: 30_000 });

function signInButton() {
  return screen.getByRole<HTMLButtonElement>("button", { name: /Sign in with browser|Waiting for sign-in/ });
}

/** Disabled for the player, yet focusable: WebKit drops the focus of a button that turns `disabled`. */
function signInHeldBack() {
  const button = signInButton();
  return !button.disabled && button.getAttribute("aria-disabled") === "true";
}

describe("SignInScreen", () => {
  it("waits for the browser with a cancel, and stays idle without an error when cancelled", async () => {
    const shell = installMockShell();
    const signIn = shell.hold("browser_sign_in");
    renderWithProviders(<SignInScreen />);
    await settle();
    expect(signInButton().textContent).toBe("Sign in with browser");
    expect(screen.queryByText(/Finish signing in/)).toBeNull();

    fireEvent.click(signInButton());
    await settle();
    expect(signInHeldBack()).toBe(true);
    expect(signInButton().textContent).toBe("Waiting for sign-in");
    fireEvent.click(signInButton());
    await settle();
    expect(shell.callsOf("browser_sign_in")).toHaveLength(1);
    expect(screen.getByText("Finish signing in in your browser. The launcher will reopen automatically.")).toBeTruthy();

    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await settle();
    expect(shell.callsOf("cancel_sign_in")).toHaveLength(1);
    // The native side answers the cancelled sign-in with null; nobody is signed in.
    await act(async () => signIn.next().resolve(null));
    await settle();
    expect(signInHeldBack()).toBe(false);
    expect(screen.queryByText("Something went wrong")).toBeNull();
    expect(shell.callsOf("session")).toHaveLength(2);
  });

  it("shows a failed sign-in folded under Something went wrong", async () => {
    const shell = installMockShell().fail("browser_sign_in", "Sign-in already in progress");
    renderWithProviders(<SignInScreen />);
    await settle();
    fireEvent.click(signInButton());
    await settle();

    const details = screen.getByText("Something went wrong").closest("details")!;
    expect(details.open).toBe(false);
    expect(details.textContent).toContain("Sign-in already in progress");
    expect(signInHeldBack()).toBe(false);
    expect(shell.callsOf("session")).toHaveLength(2);
  });

  it("shows a failed cancel as the screen's error", async () => {
    const shell = installMockShell().fail("cancel_sign_in", "Cannot cancel");
    shell.hold("browser_sign_in");
    renderWithProviders(<SignInScreen />);
    await settle();
    fireEvent.click(signInButton());
    await settle();
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    await settle();
    expect(screen.getByText("Something went wrong").closest("details")!.textContent).toContain("Cannot cancel");
  });

  it("waits for no browser while another action runs, such as the sign-out that came before it", async () => {
    const shell = installMockShell({ answers: { session: user() } }).fail("sign_out", "Cannot reach Corvane: timed out");
    let store!: LauncherValue;
    function Frame() {
      store = useLauncher();
      return store.user === null ? <SignInScreen /> : null;
    }
    renderWithProviders(<Frame />);
    await settle();
    // The synchronisation after the failed sign-out waits for the session.
    const session = shell.hold("session");
    act(() => void store.logout());
    await settle();
    expect(store.pending).toBe(true);
    expect(signInHeldBack()).toBe(true);
    expect(signInButton().textContent).toBe("Sign in with browser");
    expect(screen.queryByText(/Finish signing in/)).toBeNull();
    expect(screen.queryByRole("button", { name: "Cancel" })).toBeNull();

    shell.answer("session", null);
    session.release();
    await act(async () => session.next().resolve(null));
    await settle();
    expect(signInHeldBack()).toBe(false);
  });
});
