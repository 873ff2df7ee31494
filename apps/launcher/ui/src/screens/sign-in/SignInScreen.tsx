import { ArrowUpRight, LoaderCircle } from "lucide-react";
import { useState } from "react";
import { Button } from "../../components/Button";
import { browserSignIn, cancelSignIn } from "../../lib/commands";
import { errorText } from "../../lib/errorText";
import { useLanguage } from "../../stores/language";
import { useLauncher } from "../../stores/launcher";
import { FailureDetails } from "../FailureDetails";
import { compactScreenClass } from "../compactScreen";

export function SignInScreen() {
  const { t } = useLanguage();
  const { pending, error, perform, playSound, sync, setError } = useLauncher();
  // Only this screen's own attempt waits for the browser; `pending` may belong
  // to another action, such as the synchronisation after a failed sign-out.
  const [signingIn, setSigningIn] = useState(false);

  // The native side answers once the browser sign-in has finished or was
  // cancelled; a cancelled one simply finds nobody signed in.
  const signIn = async () => {
    setSigningIn(true);
    await perform(async () => {
      playSound("open");
      await browserSignIn();
      await sync();
    });
    setSigningIn(false);
  };

  const cancel = () => {
    cancelSignIn().catch((failure: unknown) => setError(errorText(failure)));
  };

  return (
    <main className={compactScreenClass}>
      <img className="size-[148px]" src="/sign-in-lock.webp" width={148} height={148} alt="" draggable={false} />
      <h1 className="mt-3 text-[26px] leading-tight font-semibold tracking-tight">{t("signInTitle")}</h1>
      <Button primary className="mt-6 w-full max-w-[252px]" aria-disabled={pending || signingIn} onClick={() => void signIn()}>
        {signingIn ? (
          <>
            <LoaderCircle className="animate-spin" size={16} aria-hidden="true" />
            {t("waiting")}
          </>
        ) : (
          <>
            {t("signIn")}
            <ArrowUpRight size={16} aria-hidden="true" />
          </>
        )}
      </Button>
      {signingIn && (
        <>
          <p className="mt-3 text-[13px] leading-snug text-muted-foreground">{t("signInWaiting")}</p>
          <Button className="mt-2.5 min-h-8 px-3 text-xs" onClick={cancel}>
            {t("cancel")}
          </Button>
        </>
      )}
      {error && (
        <FailureDetails className="mt-4 w-full [&_summary]:text-red-200" summary={t("operationFailed")} text={error} />
      )}
    </main>
  );
}
