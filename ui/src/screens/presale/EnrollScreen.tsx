import { useEffect, useRef, useState } from "preact/hooks";
import { Button } from "../../app/elements";
import { useLanguage } from "../../app/language";
import { appStore } from "../../app/store";
import { useAppState } from "../../app/use-app";
import { foldArabicDigits } from "../../domain/money";

/** Digits folded, upper case, only A-Z and 0-9, at most 8 of them. */
export function normaliseEnrolmentCode(text: string): string {
  return foldArabicDigits(text).toUpperCase().replace(/[^A-Z0-9]/g, "").slice(0, 8);
}

export function EnrollScreen({ hidden = false }: { hidden?: boolean }) {
  const { backend } = useAppState();
  const { t, tSafe } = useLanguage();
  const [code, setCode] = useState("");
  const [registerName, setRegisterName] = useState(() => t("pos.enroll.name_default"));
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const codeField = useRef<HTMLInputElement>(null);
  useEffect(() => {
    if (!hidden) codeField.current?.focus();
  }, [hidden]);

  const ready = !working && code.length === 8;
  const submit = async (e: Event) => {
    e.preventDefault();
    const name = registerName.trim();
    if (!backend || code.length !== 8 || name === "" || working) return;
    setError(null);
    setWorking(true);
    try {
      await backend.enroll(code, name);
      await appStore.reload();
    } catch (failure) {
      const errorCode = (failure as { code?: unknown }).code;
      setError(tSafe(`pos.errors.${typeof errorCode === "string" ? errorCode : "UNKNOWN"}`, { code: String(errorCode ?? "UNKNOWN") }));
    } finally {
      setWorking(false);
    }
  };

  return (
    <form class="card enroll" hidden={hidden} onSubmit={submit}>
      <h1>{t("pos.enroll.title")}</h1>
      <p>{t("pos.enroll.intro")}</p>
      <label>
        {t("pos.enroll.code_label")}
        <input
          ref={codeField}
          class="enroll-code"
          dir="ltr"
          autocomplete="off"
          value={code}
          onInput={(e) => {
            // written back at once, so a refused character never shows even when the code is unchanged
            const normalised = normaliseEnrolmentCode(e.currentTarget.value);
            e.currentTarget.value = normalised;
            setCode(normalised);
          }}
        />
      </label>
      <label>
        {t("pos.enroll.name_label")}
        <input maxLength={40} value={registerName} onInput={(e) => setRegisterName(e.currentTarget.value)} />
      </label>
      <p class="muted">{t("pos.enroll.needs_network")}</p>
      <Button tone="primary" type="submit" disabled={!ready}>
        {working ? t("pos.enroll.working") : t("pos.enroll.submit")}
      </Button>
      {error && (
        <p class="danger" role="alert">
          {error}
        </p>
      )}
    </form>
  );
}
