// A customer's payment on his account: no limit and no approval, a slip with the balance that remains.
import { useState } from "preact/hooks";
import { Button, Modal, MoneyText, NumericKeypad } from "../../app/elements";
import { recordFactBySignedInUser } from "../../app/facts";
import { useLanguage } from "../../app/language";
import { appStore } from "../../app/store";
import { useAppState } from "../../app/use-app";
import { ids, now, nowIso } from "../../backend/clock";
import { PosError } from "../../backend/errors";
import type { PaymentMethod } from "../../domain/cart";
import { buildCustomerPayment } from "../../domain/facts";
import { parseAmount } from "../../domain/money";
import { customerPaymentSlip } from "../../receipts";
import { CustomerPicker, customerName, type PickedCustomer } from "./CustomerPicker";
import { DialogFooter, useRecording } from "./parts";
import { printDialogSlip } from "./print";

const ACCOUNT_METHODS: readonly PaymentMethod[] = ["cash", "card_cib", "card_edahabia", "baridimob", "bank_transfer"];

export function CustomerPaymentDialog({ onClose }: { onClose: () => void }) {
  const { t, tSafe, locale } = useLanguage();
  const { backend, settings } = useAppState();
  const [entryId] = useState(() => ids.next());
  const [methods] = useState(() => {
    const allowed = settings?.get("pos.payment_methods", now());
    return ACCOUNT_METHODS.filter((m) => !Array.isArray(allowed) || allowed.includes(m));
  });
  const [method, setMethod] = useState<PaymentMethod>(() => (methods.includes("cash") ? "cash" : (methods[0] ?? "cash")));
  const [picked, setPicked] = useState<PickedCustomer | null>(null);
  const [amountText, setAmountText] = useState("");
  const { recording, error, setError, attempt } = useRecording();
  const amount = parseAmount(amountText);

  const record = () =>
    attempt(async () => {
      if (!picked) return setError(t("pos.errors.CUSTOMER_REQUIRED"));
      if (!amount.ok || amount.value <= 0) return setError(t("pos.session.invalid_amount"));
      const { cashSession } = appStore.state;
      if (!backend || !cashSession) throw new PosError("REGISTER_NOT_ENROLLED");
      const cents = amount.value;
      const { customer } = picked;
      await recordFactBySignedInUser(() =>
        buildCustomerPayment({ entryId, customerId: customer.id, cashSessionId: cashSession.id, method, amount: cents }),
      );
      // recorded: from here on nothing may fail the dialog
      const balance = await backend.customerBalance(customer.id).catch(() => null);
      appStore.notify("success", "pos.payment.done");
      if (balance === null) appStore.notify("error", "pos.sale.print_failed");
      else
        printDialogSlip(
          customerPaymentSlip({
            issuedAt: nowIso(),
            customerName: customerName(customer, locale),
            amount: cents,
            method,
            balanceAfter: balance,
          }),
        );
      onClose();
    });

  return (
    <Modal title={t("pos.payment.title")} onClose={() => !recording && onClose()} wide>
      <div class="dialog-columns">
        <CustomerPicker picked={picked} onPick={setPicked} />
        <div>
          <p class="field-label">{t("pos.payment.amount")}</p>
          <p class="payment-amount">
            <MoneyText value={amount.ok && amount.value > 0 ? amount.value : 0} size="lg" />
          </p>
          <p class="field-label">{t("pos.payment.method")}</p>
          <div class="choice-row" role="group">
            {methods.map((m) => (
              <Button key={m} tone={method === m ? "primary" : "neutral"} aria-pressed={method === m} onClick={() => setMethod(m)}>
                {tSafe(`payment_methods.${m}`)}
              </Button>
            ))}
          </div>
          <NumericKeypad
            value={amountText}
            onChange={setAmountText}
            onValidate={record}
            decimals
            disabled={recording}
            keyboard
          />
        </div>
      </div>
      <DialogFooter message={error} onCancel={onClose} cancelDisabled={recording}>
        <Button tone="primary" disabled={recording} onClick={record}>
          {t("pos.payment.record")}
        </Button>
      </DialogFooter>
    </Modal>
  );
}
