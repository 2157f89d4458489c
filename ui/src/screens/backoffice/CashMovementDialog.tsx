// Cash put into or taken out of the drawer; taking out beyond the user's limit needs a manager.
import { useState } from "preact/hooks";
import { useApproval } from "../../app/approval";
import { Button, Modal, NumericKeypad } from "../../app/elements";
import { recordFactBySignedInUser } from "../../app/facts";
import { useLanguage } from "../../app/language";
import { appStore } from "../../app/store";
import { useAppState } from "../../app/use-app";
import { ids, nowIso } from "../../backend/clock";
import { PosError } from "../../backend/errors";
import { MOVEMENT_KINDS, type ApprovalRecord } from "../../domain/events";
import { buildCashMovement } from "../../domain/facts";
import { parseAmount } from "../../domain/money";
import { cashMovementSlip } from "../../receipts";
import { DialogFooter, useRecording } from "./parts";
import { printDialogSlip } from "./print";

type Direction = keyof typeof MOVEMENT_KINDS;

export function CashMovementDialog({ onClose }: { onClose: () => void }) {
  const { t, tSafe } = useLanguage();
  const { identity } = useAppState();
  const [movementId] = useState(() => ids.next());
  const [direction, setDirection] = useState<Direction>("out");
  const [kind, setKind] = useState<string>(MOVEMENT_KINDS.out[0]);
  const [reason, setReason] = useState("");
  const [amountText, setAmountText] = useState("");
  const { recording, error, setError, attempt } = useRecording();
  const approval = useApproval();

  const choose = (d: Direction) => {
    setDirection(d);
    setKind(MOVEMENT_KINDS[d][0]);
  };

  const save = (amount: number, approvalRecord: ApprovalRecord | null) =>
    attempt(async () => {
      const { cashSession } = appStore.state;
      if (!cashSession) throw new PosError("REGISTER_NOT_ENROLLED");
      const { fact } = await recordFactBySignedInUser(() =>
        buildCashMovement({ movementId, cashSessionId: cashSession.id, direction, kind, amount, reason, approval: approvalRecord }),
      );
      appStore.notify("success", "pos.cash_movement.done");
      printDialogSlip(
        cashMovementSlip({
          issuedAt: nowIso(),
          direction,
          kind,
          amount,
          reason: String(fact.payload.reason),
          approved: approvalRecord !== null,
        }),
      );
      onClose();
    });

  const record = () => {
    if (recording || !identity) return;
    const amount = parseAmount(amountText);
    if (!amount.ok || amount.value <= 0) return setError(t("pos.session.invalid_amount"));
    if (reason.trim() === "") return setError(t("pos.errors.REASON_REQUIRED"));
    const cents = amount.value;
    if (direction === "in") return void save(cents, null);
    approval.run({ kind: "cash_out", storeId: identity.store_id, amount: cents }, (r) => void save(cents, r));
  };

  return (
    <Modal title={t("pos.cash_movement.title")} onClose={() => !recording && onClose()} wide>
      <div class="dialog-columns">
        <div>
          <p class="field-label">{t("pos.cash_movement.direction")}</p>
          <div class="choice-row" role="group">
            {(["in", "out"] as const).map((d) => (
              <Button key={d} tone={direction === d ? "primary" : "neutral"} aria-pressed={direction === d} onClick={() => choose(d)}>
                {tSafe(`ticket.slip.values.${d}`)}
              </Button>
            ))}
          </div>
          <p class="field-label">{t("pos.cash_movement.kind")}</p>
          <div class="choice-row" role="group">
            {MOVEMENT_KINDS[direction].map((k) => (
              <Button key={k} tone={kind === k ? "primary" : "neutral"} aria-pressed={kind === k} onClick={() => setKind(k)}>
                {tSafe(`ticket.slip.values.${k}`)}
              </Button>
            ))}
          </div>
          <label>
            {t("pos.cash_movement.reason")}
            <input type="text" name="reason" value={reason} disabled={recording} onInput={(e) => setReason(e.currentTarget.value)} />
          </label>
        </div>
        <div>
          <p class="field-label">{t("pos.cash_movement.amount")}</p>
          <NumericKeypad
            value={amountText}
            onChange={setAmountText}
            onValidate={record}
            decimals
            disabled={recording}
            keyboard={approval.dialog === null}
          />
        </div>
      </div>
      <DialogFooter message={error} onCancel={onClose} cancelDisabled={recording}>
        <Button tone="primary" disabled={recording} onClick={record}>
          {t("pos.cash_movement.record")}
        </Button>
      </DialogFooter>
      {approval.dialog}
    </Modal>
  );
}
