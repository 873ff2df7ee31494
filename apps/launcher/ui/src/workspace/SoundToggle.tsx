import { Volume2, VolumeX } from "lucide-react";
import { IconButton } from "../components/IconButton";
import { useLanguage } from "../stores/language";
import { useLauncher } from "../stores/launcher";

export function SoundToggle() {
  const { t } = useLanguage();
  const { soundsOn, toggleSounds } = useLauncher();
  return (
    <IconButton label={t("interfaceSounds")} aria-pressed={soundsOn} onClick={toggleSounds}>
      {soundsOn ? <Volume2 size={16} aria-hidden="true" /> : <VolumeX size={16} aria-hidden="true" />}
    </IconButton>
  );
}
