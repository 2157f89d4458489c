// The screens before the sale, one per phase, unless the server has blocked the register.
import { useState } from "preact/hooks";
import { Button, TrainingBanner } from "../../app/elements";
import { useLanguage } from "../../app/language";
import { StatusBar } from "../../app/status-bar";
import type { Phase } from "../../app/store";
import { useAppState } from "../../app/use-app";
import { BlockedScreen } from "./BlockedScreen";
import { EnrollScreen } from "./EnrollScreen";
import { LoginScreen } from "./LoginScreen";
import { OpenSessionScreen } from "./OpenSessionScreen";
import { PrerequisitesScreen } from "./PrerequisitesScreen";

export function PreSaleLayout({ phase }: { phase: Extract<Phase, "enroll" | "login" | "open_session"> }) {
  const { identity, sync } = useAppState();
  const { t } = useLanguage();
  const [checking, setChecking] = useState(false);
  const status = sync?.register_status;
  const blocked = phase !== "enroll" && (status === "retired" || status === "revoked") ? status : null;
  if (blocked)
    return (
      <div class="layout">
        <StatusBar />
        <BlockedScreen kind={blocked} />
      </div>
    );
  return (
    <div class="layout">
      <TrainingBanner training={identity?.training === true} />
      {phase !== "enroll" && <StatusBar />}
      <main class="presale-column">
        {phase === "enroll" && (
          <>
            {/* kept, only hidden, while the checks show: what was typed is still there on the way back */}
            <EnrollScreen hidden={checking} />
            <Button hidden={checking} onClick={() => setChecking(true)}>
              {t("pos.menu.prerequisites")}
            </Button>
            {checking && <PrerequisitesScreen onClose={() => setChecking(false)} />}
          </>
        )}
        {phase === "login" && <LoginScreen />}
        {phase === "open_session" && <OpenSessionScreen />}
      </main>
    </div>
  );
}
