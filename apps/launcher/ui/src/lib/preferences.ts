// The two preferences live twice: in the web view's storage, which a plain
// browser keeps too, and in the native preferences file. The native file wins
// at start; every change goes to both.
import { type Preferences, closeWindow, getNativePreferences, saveNativePreferences } from "./commands";
import { isLocale } from "./i18n/locale";
import { inShell } from "./native";

export const localeStorageKey = "corvane.locale";
export const soundsStorageKey = "corvane.interfaceSounds";

function storedSounds(text: string | null): boolean | undefined {
  if (text === "on") return true;
  if (text === "off") return false;
  return undefined;
}

/** Unknown stored texts count as absent; unreadable storage gives nothing. */
export function readStoredPreferences(): Preferences {
  try {
    const locale = localStorage.getItem(localeStorageKey);
    const soundsOn = storedSounds(localStorage.getItem(soundsStorageKey));
    return {
      ...(isLocale(locale) ? { locale } : {}),
      ...(soundsOn === undefined ? {} : { soundsOn }),
    };
  } catch {
    return {};
  }
}

function writeStored(patch: Preferences) {
  try {
    if (patch.locale !== undefined) {
      localStorage.setItem(localeStorageKey, patch.locale);
    }
    if (patch.soundsOn !== undefined) {
      localStorage.setItem(soundsStorageKey, patch.soundsOn ? "on" : "off");
    }
  } catch {
    // Storage that cannot be written is skipped; the native copy still keeps the value.
  }
}

// Saves reach the native side one at a time, in the order the changes were
// made; the chain never ends in failure, so a failed save holds up nothing.
let saveQueue: Promise<void> = Promise.resolve();

export function savePreferences(patch: Preferences): void {
  writeStored(patch);
  if (!inShell()) {
    return;
  }
  saveQueue = saveQueue.then(() => saveNativePreferences(patch)).catch(() => {});
}

/** Settles once every save queued so far has settled; closing the window waits for it. */
export function preferencesSaved(): Promise<void> {
  return saveQueue;
}

/**
 * Closes the window once every save queued so far has settled, so that a
 * change made just before closing reaches the preferences file. A failed
 * close is ignored; there is nothing the player could do about it.
 */
export async function closeWindowWhenSaved(): Promise<void> {
  await preferencesSaved();
  await closeWindow().catch(() => {});
}

/**
 * The preferences to start with: the native file's values where it has them,
 * else the stored ones. What only the web view knew is sent to the native
 * file; the storage itself is left as it was. Never fails.
 */
export async function loadPreferences(): Promise<Preferences> {
  const stored = readStoredPreferences();
  if (!inShell()) {
    return stored;
  }
  let native: Preferences;
  try {
    native = (await getNativePreferences()) ?? {};
  } catch {
    return stored;
  }
  const backfill: Preferences = {
    ...(native.locale == null && stored.locale !== undefined ? { locale: stored.locale } : {}),
    ...(native.soundsOn == null && stored.soundsOn !== undefined ? { soundsOn: stored.soundsOn } : {}),
  };
  if (Object.keys(backfill).length > 0) {
    savePreferences(backfill);
  }
  const locale = native.locale ?? stored.locale;
  const soundsOn = native.soundsOn ?? stored.soundsOn;
  return {
    ...(locale === undefined ? {} : { locale }),
    ...(soundsOn === undefined ? {} : { soundsOn }),
  };
}
