// A return with its credit note: the ticket found by its QR code or number, the quantities to take back line by
// line (never more than is left of what was sold), the refund in cash or to the customer's account.
import { useState } from "preact/hooks";
import { useApproval } from "../../app/approval";
import { Button, Modal, MoneyText } from "../../app/elements";
import { recordFactBySignedInUser } from "../../app/facts";
import { useLanguage } from "../../app/language";
import { appStore } from "../../app/store";
import { useAppState } from "../../app/use-app";
import { ids, nowIso } from "../../backend/clock";
import { PosError } from "../../backend/errors";
import type { FoundSale } from "../../backend/types";
import type { PaymentMethod } from "../../domain/cart";
import type { ApprovalRecord } from "../../domain/events";
import { buildCreditNote, type OriginSale, type ReturnLineRequest } from "../../domain/facts";
import { formatDateTime } from "../../domain/format";
import { prorateReturn, stepReturnQty, ticketReference } from "../../domain/returns";
import { parseTimestamp } from "../../domain/time";
import { creditNoteSlip } from "../../receipts";
import { DialogFooter, unitsText, useRecording } from "./parts";
import { printDialogSlip } from "./print";

type ReturnStatus = ReturnLineRequest["returnToStatus"];

function originOf(sale: FoundSale): OriginSale {
  return {
    id: sale.saleId,
    customerId: sale.customerId,
    lines: sale.lines.map((l) => ({
      id: l.lineId,
      productId: l.productId,
      packagingId: l.packagingId,
      qty: l.qty,
      unitPrice: l.unitPrice,
      rateBp: l.rateBp,
      ttc: l.ttc,
      tax: l.tax,
      returnedQty: l.returnedQty,
    })),
  };
}

const defaultRefund = (sale: FoundSale): PaymentMethod =>
  sale.customerId !== null && sale.paymentMethods.includes("customer_credit") ? "customer_credit" : "cash";

function soldAt(iso: string, locale: "fr" | "ar"): string {
  try {
    return formatDateTime(parseTimestamp(iso), locale);
  } catch {
    return iso;
  }
}

export function ReturnsDialog({ onClose }: { onClose: () => void }) {
  const { t, locale } = useLanguage();
  const { backend, identity } = useAppState();
  const [creditNoteId] = useState(() => ids.next());
  const [referenceText, setReferenceText] = useState("");
  const [found, setFound] = useState<{ number: number; sale: FoundSale } | null>(null);
  const [qtys, setQtys] = useState<Record<string, number>>({});
  const [statuses, setStatuses] = useState<Record<string, ReturnStatus>>({});
  const [reason, setReason] = useState("");
  const [refund, setRefund] = useState<PaymentMethod>("cash");
  const { recording, error, setError, attempt } = useRecording();
  const approval = useApproval();

  const find = () =>
    attempt(async () => {
      if (!backend || !identity) throw new PosError("REGISTER_NOT_ENROLLED");
      const number = ticketReference(referenceText, identity.ticket_prefix);
      const sale = number === null ? null : await backend.findSale(identity.ticket_prefix, number);
      if (number === null || !sale) {
        setFound(null);
        return setError(t("pos.returns.not_found"));
      }
      setFound({ number, sale });
      setQtys({});
      setStatuses({});
      setRefund(defaultRefund(sale));
    });

  const sale = found?.sale ?? null;
  const requests: ReturnLineRequest[] = (sale?.lines ?? [])
    .filter((l) => (qtys[l.lineId] ?? 0) > 0)
    .map((l) => ({ lineId: l.lineId, qty: qtys[l.lineId] ?? 0, returnToStatus: statuses[l.lineId] ?? "sellable" }));
  const prorated = sale ? prorateReturn(sale.lines, requests) : null;
  const totalValid = requests.length === 0 || prorated?.ok === true;
  const total = prorated?.ok ? prorated.value.totalTTC : 0;

  const step = (lineId: string, left: number, up: boolean) =>
    setQtys({ ...qtys, [lineId]: stepReturnQty(qtys[lineId] ?? 0, left, up) });

  const save = (shown: { number: number; sale: FoundSale }, chosen: ReturnLineRequest[], approvalRecord: ApprovalRecord | null) =>
    attempt(async () => {
      const { cashSession } = appStore.state;
      if (!backend || !identity || !cashSession) throw new PosError("REGISTER_NOT_ENROLLED");
      const lineIds = chosen.map(() => ids.next());
      const prefix = `${identity.ticket_prefix}AV-`;
      let number = 0;
      let origin = shown.sale;
      const { fact } = await recordFactBySignedInUser(async () => {
        origin = (await backend.findSale(identity.ticket_prefix, shown.number)) ?? shown.sale;
        number = await backend.nextCreditNoteNumber(prefix);
        return buildCreditNote({
          creditNoteId,
          lineIds,
          origin: originOf(origin),
          requests: chosen,
          cashSessionId: cashSession.id,
          prefix,
          number,
          reason: reason.trim(),
          refundMethod: refund,
          approval: approvalRecord,
        });
      });
      const reference = `${prefix}${number}`;
      appStore.notify("success", "pos.returns.done", { reference });
      const returned = fact.payload.lines as Array<{ origin_sale_line_id: string; qty_milli: number; total_ttc_cents: number }>;
      printDialogSlip(
        creditNoteSlip({
          issuedAt: nowIso(),
          reference,
          lines: returned.map((r) => {
            const sold = origin.lines.find((l) => l.lineId === r.origin_sale_line_id);
            return { nameFr: sold?.nameFr ?? "", nameAr: sold?.nameAr ?? null, qty: r.qty_milli, amount: r.total_ttc_cents };
          }),
          originTicket: origin.ticket,
          refundTotal: (fact.payload.totals as { total_ttc_cents: number }).total_ttc_cents,
          refundMethod: refund,
          reason: reason.trim(),
        }),
      );
      onClose();
    });

  const confirm = () => {
    if (recording || !found || !identity) return;
    if (requests.length === 0) return setError(t("pos.errors.RETURN_EMPTY"));
    if (reason.trim() === "") return setError(t("pos.errors.REASON_REQUIRED"));
    const [shown, chosen] = [found, requests];
    approval.run({ kind: "refund", storeId: identity.store_id, amount: total }, (r) => void save(shown, chosen, r));
  };

  return (
    <Modal title={t("pos.returns.title")} onClose={() => !recording && onClose()} wide>
      <form
        class="returns-find"
        onSubmit={(e) => {
          e.preventDefault();
          void find();
        }}
      >
        <label>
          {t("pos.returns.ticket_label")}
          <input
            type="text"
            name="ticket"
            dir="ltr"
            autoFocus
            autoComplete="off"
            value={referenceText}
            disabled={recording}
            onInput={(e) => setReferenceText(e.currentTarget.value)}
          />
        </label>
        <Button type="submit" disabled={recording}>
          {t("pos.returns.find")}
        </Button>
      </form>
      {sale && (
        <>
          <p class="returns-sale">
            <bdi dir="ltr">{sale.ticket}</bdi> — {t("pos.returns.sold_at", { date: soldAt(sale.soldAt, locale) })}
          </p>
          <ul class="returns-lines">
            {sale.lines.map((l) => {
              const qty = qtys[l.lineId] ?? 0;
              const left = l.qty - l.returnedQty;
              const status = statuses[l.lineId] ?? "sellable";
              return (
                <li key={l.lineId} data-line={l.lineId}>
                  <span class="returns-name">{locale === "ar" && l.nameAr ? l.nameAr : l.nameFr}</span>
                  <span class="muted" dir="ltr">
                    {unitsText(l.qty)} × <MoneyText value={l.unitPrice} currency={false} size="sm" />
                  </span>
                  {l.returnedQty > 0 && (
                    <span class="warning returns-already">{t("pos.returns.already_returned", { qty: unitsText(l.returnedQty) })}</span>
                  )}
                  <span class="returns-stepper">
                    <Button aria-label="−" disabled={recording || qty === 0} onClick={() => step(l.lineId, left, false)}>
                      −
                    </Button>
                    <output class="returns-qty" dir="ltr" aria-label={t("pos.returns.qty")}>
                      {unitsText(qty)}
                    </output>
                    <Button aria-label="+" disabled={recording || qty >= left} onClick={() => step(l.lineId, left, true)}>
                      +
                    </Button>
                  </span>
                  <Button
                    tone={status === "defective" ? "danger" : "neutral"}
                    disabled={recording || qty === 0}
                    onClick={() => setStatuses({ ...statuses, [l.lineId]: status === "defective" ? "sellable" : "defective" })}
                  >
                    {t(status === "defective" ? "pos.returns.defective" : "pos.returns.sellable")}
                  </Button>
                </li>
              );
            })}
          </ul>
          <label>
            {t("pos.returns.reason")}
            <input type="text" name="reason" value={reason} disabled={recording} onInput={(e) => setReason(e.currentTarget.value)} />
          </label>
          <div class="choice-row" role="group">
            <Button tone={refund === "cash" ? "primary" : "neutral"} aria-pressed={refund === "cash"} onClick={() => setRefund("cash")}>
              {t("pos.returns.refund_cash")}
            </Button>
            {sale.customerId !== null && (
              <Button
                tone={refund === "customer_credit" ? "primary" : "neutral"}
                aria-pressed={refund === "customer_credit"}
                onClick={() => setRefund("customer_credit")}
              >
                {t("pos.returns.refund_credit")}
              </Button>
            )}
          </div>
          <p class="returns-total">
            {t("pos.returns.total")} <MoneyText value={total} size="lg" />
          </p>
        </>
      )}
      <DialogFooter message={error} onCancel={onClose} cancelDisabled={recording}>
        <Button tone="primary" disabled={recording || !sale || !totalValid} onClick={confirm}>
          {t("pos.returns.confirm")}
        </Button>
      </DialogFooter>
      {approval.dialog}
    </Modal>
  );
}
