// The drawer opened without a sale (F11 or the menu, once the drawer requirement is met).
import { recordDrawerOpening } from "../../app/facts";
import { hardwareStore } from "../../app/hardware";
import { notifyError } from "../../app/notices";
import { appStore } from "../../app/store";

/** Recorded first, so that no opening of the drawer goes unrecorded; never in training. */
export async function openDrawerWithoutSale(): Promise<void> {
  const { backend, identity } = appStore.state;
  const hardware = hardwareStore.config;
  if (!backend || !identity) return;
  if (identity.training === true) return appStore.notify("error", "pos.training.drawer_disabled");
  const printer = hardware?.printer;
  if (!hardware || !printer || hardware.drawer === "none") return appStore.notify("error", "pos.status.printer_missing");
  try {
    await recordDrawerOpening();
    await backend.openDrawer(printer, hardware.drawerPin5);
  } catch (e) {
    notifyError(e);
  }
}
