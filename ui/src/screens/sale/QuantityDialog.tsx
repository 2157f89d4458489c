import { useState } from "preact/hooks";
import { Button, Modal, NumericKeypad } from "../../app/elements";
import { useLanguage } from "../../app/language";
import { useAppState } from "../../app/use-app";
import { now } from "../../backend/clock";
import type { Cart, CartLine } from "../../domain/cart";
import { quantityToText } from "../../domain/money";
import { withTypedQty } from "./lines";

/** F2: the selected line's quantity, typed in its sale unit with as many decimals as the article allows. */
export function QuantityDialog({
  cart,
  line,
  label,
  onDone,
  onClose,
}: {
  cart: Cart;
  line: CartLine;
  label: string;
  onDone: (cart: Cart) => void;
  onClose: () => void;
}) {
  const { t, tError } = useLanguage();
  const { settings } = useAppState();
  const [text, setText] = useState(() => quantityToText(line.qty, line.qtyPrecision).replace(".", ","));
  const [message, setMessage] = useState<string | null>(null);

  const validate = () => {
    if (!settings) return;
    const changed = withTypedQty(cart, line, text, settings.cartContext(now()));
    if (!changed.ok) return setMessage(tError(changed.error));
    onDone(changed.value);
  };

  return (
    <Modal title={t("pos.sale.qty_title", { name: label })} onClose={onClose}>
      <NumericKeypad value={text} onChange={setText} onValidate={validate} decimals={line.qtyPrecision > 0} keyboard />
      {message && (
        <p class="danger" role="alert">
          {message}
        </p>
      )}
      <Button onClick={onClose}>{t("pos.common.cancel")}</Button>
    </Modal>
  );
}
