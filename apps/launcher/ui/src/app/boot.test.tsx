import { act, screen, waitFor } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { installMockShell } from "../test-support/mockShell";
import { useLanguage } from "../stores/language";
import { useLauncher } from "../stores/launcher";
import { bootInterface } from "./boot";

function Probe() {
  const { t } = useLanguage();
  const { soundsOn } = useLauncher();
  return <p>{`${t("home")} · sounds ${soundsOn ? "on" : "off"}`}</p>;
}

describe("boot", () => {
  it("keeps the static page until the merged preferences are known, then renders with them", async () => {
    localStorage.setItem("corvane.locale", "en");
    localStorage.setItem("corvane.interfaceSounds", "off");
    const shell = installMockShell();
    const preferences = shell.hold("get_preferences");
    const container = document.createElement("div");
    const fallback = document.createElement("div");
    fallback.className = "startup-fallback";
    container.append(fallback);
    document.body.append(container);

    const booted = bootInterface(container, <Probe />);
    await waitFor(() => expect(preferences.waiting).toHaveLength(1));
    expect(container.querySelector(".startup-fallback")).not.toBeNull();

    await act(async () => {
      preferences.next().resolve({ locale: "uk" });
      await booted;
    });
    expect(await screen.findByText("Головна · sounds off")).toBeTruthy();
    expect(container.querySelector(".startup-fallback")).toBeNull();
    expect(document.documentElement.lang).toBe("uk");
    container.remove();
  });
});
