// Closing the cash session with the count of the drawer: by notes and coins or as one total, blind unless the
// settings say otherwise, a variance beyond the tolerance justified and approved.
import { useState } from "preact/hooks";
import { useApproval } from "../../app/approval";
import { Button, Modal, MoneyText, NumericKeypad } from "../../app/elements";
import { recordFactBySignedInUser } from "../../app/facts";
import { useLanguage } from "../../app/language";
import { appStore } from "../../app/store";
import { useAppState } from "../../app/use-app";
import { ids, now, nowIso } from "../../backend/clock";
import { PosError } from "../../backend/errors";
import { cashVariance, countCash, DENOMINATIONS, expectedCash, type Denomination } from "../../domain/cash";
import type { ApprovalRecord } from "../../domain/events";
import { buildSessionClose } from "../../domain/facts";
import { foldArabicDigits, parseAmount } from "../../domain/money";
import { effectiveLimit } from "../../domain/permissions";
import { sessionCloseSlip } from "../../receipts";
import { DialogFooter, useOpeningRead, useRecording } from "./parts";
import { printDialogSlip } from "./print";

type CountMode = "details" | "total";

/** A field that is not a whole number of pieces counts none. */
function pieces(text: string | undefined): number {
  const digits = foldArabicDigits(text ?? "").trim();
  if (!/^\d+$/.test(digits)) return 0;
  const n = Number(digits);
  return Number.isSafeInteger(n) ? n : 0;
}

const valueLabel = (d: Denomination) => String(d.value / 100);

function CountColumn({
  title,
  kind,
  counts,
  onCount,
  disabled,
}: {
  title: string;
  kind: Denomination["kind"];
  counts: Record<string, string>;
  onCount: (key: string, text: string) => void;
  disabled: boolean;
}) {
  return (
    <fieldset class="count-column">
      <legend>{title}</legend>
      {DENOMINATIONS.filter((d) => d.kind === kind).map((d) => (
        <label key={d.key} class="count-field">
          <span dir="ltr">{valueLabel(d)}</span>
          <input
            type="text"
            inputMode="numeric"
            name={d.key}
            value={counts[d.key] ?? ""}
            disabled={disabled}
            onInput={(e) => onCount(d.key, e.currentTarget.value)}
          />
        </label>
      ))}
    </fieldset>
  );
}

export function CloseSessionDialog({ onClose }: { onClose: () => void }) {
  const { t, tError } = useLanguage();
  const { backend, cashSession, settings, actor, identity } = useAppState();
  const [closeId] = useState(() => ids.next());
  const [blind] = useState(() => (settings ? settings.get("pos.blind_close", now()) === true : true));
  const [mode, setMode] = useState<CountMode>("details");
  const [counts, setCounts] = useState<Record<string, string>>({});
  const [totalText, setTotalText] = useState("");
  const [reason, setReason] = useState("");
  const [askReason, setAskReason] = useState(false);
  const { recording, error, setError, attempt } = useRecording();
  const approval = useApproval();

  const snapshot = useOpeningRead(
    backend && cashSession ? () => backend.sessionSnapshot(cashSession.id) : null,
    cashSession?.id,
    (e) => setError(tError(e)),
  );

  const breakdown = Object.fromEntries(DENOMINATIONS.map((d) => [d.key, pieces(counts[d.key])]));
  const declared = (() => {
    if (mode === "details") {
      const counted = countCash(breakdown);
      return counted.ok ? counted.value : null;
    }
    const typed = parseAmount(totalText === "" ? "0" : totalText);
    return typed.ok && typed.value >= 0 ? typed.value : null;
  })();
  const summary = snapshot ? expectedCash(snapshot.openingFloat, snapshot.facts) : null;
  const expected = summary?.ok ? summary.value.expected : null;
  const varianceOutcome = declared !== null && expected !== null ? cashVariance(declared, expected) : null;
  const variance = varianceOutcome?.ok ? varianceOutcome.value : null;

  const record = (approvalRecord: ApprovalRecord | null, declaredCents: number) =>
    attempt(async () => {
      const opened = snapshot;
      if (!backend || !cashSession || !opened) throw new PosError("REGISTER_NOT_ENROLLED");
      const trimmed = reason.trim() === "" ? null : reason.trim();
      let used = opened;
      const { fact } = await recordFactBySignedInUser(async () => {
        used = (await backend.sessionSnapshot(cashSession.id)) ?? opened;
        return buildSessionClose({
          closeId,
          snapshot: used,
          declared: declaredCents,
          breakdown: mode === "details" ? breakdown : null,
          blind,
          reason: trimmed,
          approval: approvalRecord,
        });
      });
      appStore.notify("success", "pos.session.closed");
      printDialogSlip(
        sessionCloseSlip({
          issuedAt: nowIso(),
          openingFloat: used.openingFloat,
          declared: declaredCents,
          expected: fact.payload.theoretical_cents as number,
          variance: fact.payload.variance_cents as number,
          blind,
          salesCount: used.salesCount,
          itemsCount: used.itemsCount,
          reason: trimmed,
        }),
      );
      appStore.setCashSession(null);
      onClose();
    });

  const close = () => {
    if (recording || !snapshot || !identity || !actor) return;
    if (declared === null || variance === null) return setError(t("pos.session.invalid_amount"));
    const tolerance = effectiveLimit(actor, "cash_variance_tolerance_cents");
    if (tolerance !== null && Math.abs(variance) > tolerance && reason.trim() === "") {
      setAskReason(true);
      return setError(t("pos.errors.REASON_REQUIRED"));
    }
    const declaredCents = declared;
    approval.run({ kind: "cash_variance", storeId: identity.store_id, amount: variance }, (r) => void record(r, declaredCents));
  };

  const busy = recording || !snapshot;
  return (
    <Modal title={t("pos.session.close_title")} onClose={() => !recording && onClose()} wide>
      <p>{t("pos.session.close_intro")}</p>
      <div class="choice-row" role="group">
        {(["details", "total"] as const).map((m) => (
          <Button key={m} tone={mode === m ? "primary" : "neutral"} aria-pressed={mode === m} onClick={() => setMode(m)}>
            {t(m === "details" ? "pos.session.count_details" : "pos.session.count_total")}
          </Button>
        ))}
      </div>
      {mode === "details" ? (
        <div class="count-columns">
          {(["note", "coin"] as const).map((kind) => (
            <CountColumn
              key={kind}
              title={t(kind === "note" ? "pos.session.notes" : "pos.session.coins")}
              kind={kind}
              counts={counts}
              disabled={recording}
              onCount={(key, text) => setCounts({ ...counts, [key]: text })}
            />
          ))}
        </div>
      ) : (
        <NumericKeypad
          value={totalText}
          onChange={setTotalText}
          onValidate={close}
          decimals
          disabled={recording}
          keyboard={approval.dialog === null}
        />
      )}
      <dl class="figures">
        <dt>{t("pos.session.declared")}</dt>
        <dd data-figure="declared">
          <MoneyText value={declared ?? 0} />
        </dd>
        {!blind && expected !== null && (
          <>
            <dt>{t("pos.session.expected")}</dt>
            <dd data-figure="expected">
              <MoneyText value={expected} />
            </dd>
            <dt>{t("pos.session.variance")}</dt>
            <dd data-figure="variance">
              <MoneyText value={variance ?? 0} tone={(variance ?? 0) < 0 ? "negative" : "neutral"} />
            </dd>
          </>
        )}
      </dl>
      {askReason && (
        <div class="variance-reason">
          <p class="warning">{t("pos.session.variance_reason")}</p>
          <label>
            {t("pos.session.reason_label")}
            <input type="text" name="reason" value={reason} disabled={recording} onInput={(e) => setReason(e.currentTarget.value)} />
          </label>
        </div>
      )}
      <DialogFooter message={error} onCancel={onClose} cancelDisabled={recording}>
        <Button tone="primary" disabled={busy || declared === null} onClick={close}>
          {t("pos.session.close")}
        </Button>
      </DialogFooter>
      {approval.dialog}
    </Modal>
  );
}
