import { useState } from "preact/hooks";
import { Button, NumericKeypad } from "../../app/elements";
import { recordFactBySignedInUser } from "../../app/facts";
import { hardwareStore } from "../../app/hardware";
import { useLanguage } from "../../app/language";
import { notifyError } from "../../app/notices";
import { appStore } from "../../app/store";
import { useAppState } from "../../app/use-app";
import { ids, now } from "../../backend/clock";
import { buildSessionOpening } from "../../domain/facts";
import { amountToDecimalText, parseAmount } from "../../domain/money";
import { ZCloseDialog } from "../backoffice";

export function OpenSessionScreen() {
  const { settings } = useAppState();
  const { t } = useLanguage();
  const [amountText, setAmountText] = useState(() => {
    const float = settings?.get("pos.default_opening_float_cents", now());
    return amountToDecimalText(typeof float === "number" ? float : 0).replace(".", ",");
  });
  const [working, setWorking] = useState(false);
  const [closingDay, setClosingDay] = useState(false);

  // The Z needs every session closed, so it is offered here too; the printer's configuration is loaded for its slip,
  // since the sale screen, which loads it otherwise, may not have shown since the start.
  const closeDay = async () => {
    const { backend } = appStore.state;
    if (backend && settings) await hardwareStore.load(backend, settings).catch(() => null);
    setClosingDay(true);
  };

  const open = async () => {
    const { backend, identity, user } = appStore.state;
    if (!backend || !identity || !user || working) return;
    const amount = parseAmount(amountText === "" ? "0" : amountText);
    if (!amount.ok || amount.value < 0) {
      appStore.notify("error", "pos.session.invalid_amount");
      return;
    }
    setWorking(true);
    try {
      const cashSessionId = ids.next();
      const { recorded } = await recordFactBySignedInUser(() =>
        buildSessionOpening({ cashSessionId, cashierUserId: user.id, openingFloat: amount.value }),
      );
      appStore.setCashSession({ id: cashSessionId, cashierUserId: user.id, openedAt: recorded.device_time });
      backend.reportPresence(user.id, cashSessionId, {}).catch(() => {});
    } catch (e) {
      notifyError(e);
    } finally {
      setWorking(false);
    }
  };

  return (
    <section class="card open-session">
      <h1>{t("pos.session.open_title")}</h1>
      <p>{t("pos.session.float_label")}</p>
      <NumericKeypad value={amountText} onChange={setAmountText} onValidate={open} decimals disabled={working} keyboard />
      <Button tone="primary" disabled={working} onClick={open}>
        {t("pos.session.open")}
      </Button>
      <Button disabled={working} onClick={closeDay}>
        {t("pos.menu.z_close")}
      </Button>
      {closingDay && <ZCloseDialog onClose={() => setClosingDay(false)} />}
    </section>
  );
}
