import { useEffect, useState } from "preact/hooks";
import { Button } from "../../app/elements";
import { useLanguage } from "../../app/language";
import { notifyError } from "../../app/notices";
import { useAppState } from "../../app/use-app";
import type { Check } from "../../backend/types";

const STATUS_TONE = { ok: "success", warning: "warning", error: "danger", unknown: "muted" } as const;

/** The machine's checks; advice for each that is not ok. Nothing here stops the till from selling. */
export function PrerequisitesScreen({ onClose }: { onClose: () => void }) {
  const { backend } = useAppState();
  const { t, tSafe } = useLanguage();
  const [checks, setChecks] = useState<Check[] | null>(null);

  const run = () => {
    if (!backend) return;
    setChecks(null);
    backend.prerequisiteChecks().then(setChecks, (e: unknown) => {
      setChecks([]);
      notifyError(e);
    });
  };
  useEffect(run, [backend]);

  return (
    <section class="card prerequisites">
      <h1>{t("pos.prereq.title")}</h1>
      <p>{t("pos.prereq.intro")}</p>
      {checks === null ? (
        <p>{t("pos.common.loading")}</p>
      ) : (
        <ul class="checks">
          {checks.map((c) => (
            <li key={c.id}>
              <span>{tSafe(`pos.prereq.checks.${c.id}.label`)}</span>
              {c.value !== null && (
                <span class="muted" dir="ltr">
                  {c.value}
                </span>
              )}
              <span class={STATUS_TONE[c.status]}>{tSafe(`pos.prereq.status.${c.status}`)}</span>
              {c.status !== "ok" && <p class="advice">{tSafe(`pos.prereq.checks.${c.id}.fix`)}</p>}
            </li>
          ))}
        </ul>
      )}
      <Button onClick={run}>{t("pos.prereq.run")}</Button>
      <Button onClick={onClose}>{t("pos.common.close")}</Button>
    </section>
  );
}
