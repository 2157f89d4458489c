// @ts-nocheck
/* eslint-disable */
// Généré par typegen à partir du registre des commandes : ne pas modifier à la main.

/** user-defined commands **/


export const commands = {
async appInfo() : Promise<Result<AppInfo, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("app_info") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Identité de la base ACTIVE (en formation : préfixe « FORMATION », drapeau `training`).
 */
async getIdentity() : Promise<Result<Identity | null, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("get_identity") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async enrollRegister(code: string, registerName: string) : Promise<Result<Identity, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("enroll_register", { code, registerName }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async chainHead() : Promise<Result<ChainHead, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("chain_head") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Écrit un fait (vente, ouverture de tiroir…) : transaction unique, succès renvoyé APRÈS le COMMIT.
 */
async recordEvent(draft: EventDraft) : Promise<Result<Recorded, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("record_event", { draft }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async query(sql: string, params: JsonValue[]) : Promise<Result<QueryResult, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("query", { sql, params }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async findBarcode(code: string) : Promise<Result<ProductHit | null, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("find_barcode", { code }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async searchProducts(text: string, limit: number) : Promise<Result<ProductHit[], CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("search_products", { text, limit }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async saveCart(cart: PendingCart) : Promise<Result<null, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("save_cart", { cart }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async discardCart(cartId: string) : Promise<Result<null, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("discard_cart", { cartId }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async listCarts() : Promise<Result<PendingCart[], CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("list_carts") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async setUiState(key: string, value: JsonValue) : Promise<Result<null, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("set_ui_state", { key, value }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async checkPin(userId: string, pin: string, maxAttempts: number) : Promise<Result<PinCheck, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("check_pin", { userId, pin, maxAttempts }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async syncStatus() : Promise<Result<SyncStatus, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("sync_status") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Envoi ET téléchargement immédiats (bouton « Réessayer maintenant », page Diagnostic).
 */
async syncNow() : Promise<void> {
    await __INVOKE("sync_now");
},
/**
 * Session, utilisateur et état matériel remontés dans le heartbeat (console des postes).
 */
async reportPresence(currentUserId: string | null, openCashSessionId: string | null, hardware: Partial<{ [key in string]: JsonValue }>) : Promise<void> {
    await __INVOKE("report_presence", { currentUserId, openCashSessionId, hardware });
},
/**
 * Bascule vers la base de formation. L'interface a DÉJÀ écrit `devices.training.entered` (PIN gérant) dans la
 * base réelle ; ici on prépare la copie du catalogue.
 */
async trainingEnter() : Promise<Result<Identity, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("training_enter") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Retour à la base réelle (l'interface écrit ensuite `devices.training.exited`). La base de formation est conservée
 * jusqu'à la prochaine entrée, qui la réinitialise.
 */
async trainingExit() : Promise<Result<null, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("training_exit") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Imprime APRÈS la validation de la vente. En formation, le tiroir n'est JAMAIS ouvert.
 */
async printRaster(target: PrinterTarget, job: RasterJob) : Promise<Result<null, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("print_raster", { target, job }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Ouverture du tiroir sans impression : refusée en formation. L'interface écrit `treasury.drawer.opened` AVANT.
 */
async openDrawer(target: PrinterTarget, pin5: boolean) : Promise<Result<null, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("open_drawer", { target, pin5 }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async discoverPrinters(scanNetwork: boolean) : Promise<Result<Discovery, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("discover_printers", { scanNetwork }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async prerequisiteChecks() : Promise<Result<Check[], CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("prerequisite_checks") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async diagnosticsReport() : Promise<Result<SupportReport, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("diagnostics_report") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Rapport au support : écrit dans le dossier de données (consentement donné à l'écran). L'envoi au serveur arrive
 * avec l'endpoint support (ADR-0016) ; le fichier ne contient aucune donnée personnelle.
 */
async exportSupportReport() : Promise<Result<string, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("export_support_report") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async checkUpdate() : Promise<Result<UpdateInfo | null, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("check_update") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
/**
 * Installation UNIQUEMENT sans session de caisse ouverte (à la clôture ou au démarrage, plan §17.7).
 */
async installUpdate() : Promise<Result<null, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("install_update") };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async customerDisplayOpen(screenIndex: number) : Promise<Result<null, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("customer_display_open", { screenIndex }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async customerDisplayUpdate(payload: JsonValue) : Promise<Result<null, CmdError>> {
    try {
    return { status: "ok", data: await __INVOKE("customer_display_update", { payload }) };
} catch (e) {
    if(e instanceof Error) throw e;
    else return { status: "error", error: e  as any };
}
},
async monitors() : Promise<string[]> {
    return await __INVOKE("monitors");
}
}

/** user-defined events **/



/** user-defined constants **/



/** user-defined types **/

export type AppInfo = { version: string; os: string; encrypted_db: boolean; enrolled: boolean; device_key_present: boolean; training: boolean; api_base_url: string }
export type ChainHead = { seq: number; hash: string }
export type Check = { /**
 * Clé de traduction `pos.prereq.<id>.*`.
 */
id: string; status: CheckStatus; value: string | null }
export type CheckStatus = "ok" | "warning" | "error" | "unknown"
export type CmdError = { code: string; /**
 * Détail technique (journal) — jamais affiché tel quel à l'utilisateur.
 */
detail: string | null }
export type Discovery = { windows_printers: string[]; com_ports: string[]; network_printers: string[] }
/**
 * Fait à enregistrer : `payload` déjà validé par l'interface contre le contrat de schéma ;
 * le noyau le scelle (chaînage, signature) et l'écrit.
 */
export type EventDraft = { /**
 * Contrôle optimiste : la tête de chaîne lue par l'interface (numéros de ticket calculés dessus).
 */
expected_head_seq: number; event_id: string; type: string; schema_version: number; user_id: string | null; payload: Partial<{ [key in string]: JsonValue }>; projections?: ProjectionRow[]; /**
 * Panier encaissé : supprimé DANS la transaction de la vente.
 */
complete_cart_id?: string | null }
/**
 * Identité du poste, fixée à l'enrôlement (jamais modifiée ensuite : un remplacement = un nouveau poste).
 */
export type Identity = { tenant_id: string; store_id: string; register_id: string; register_name: string; ticket_prefix: string; public_key_b64: string; genesis_hash: string; server_keys: ServerKey[]; api_base_url: string; enrolled_at: string; /**
 * Base de formation : jamais synchronisée, aucune numérotation fiscale (plan §17.6).
 */
training?: boolean }
export type JsonValue = null | boolean | number | string | JsonValue[] | Partial<{ [key in string]: JsonValue }>
export type PendingCart = { cart_id: string; slot: string; cashier_user_id: string | null; data: JsonValue; updated_at: string }
export type PinCheck = { result: "ok" } | { result: "wrong"; remaining_attempts: number } | { result: "locked"; retry_after_ms: number } | { result: "no_pin" } | { result: "unknown_user" }
export type PrinterTarget = { kind: "spooler"; name: string } | { kind: "tcp"; host: string; port: number } | { kind: "com"; port: string } | { kind: "simulated"; path: string }
export type ProductHit = { product_id: string; packaging_id: string | null; matched_barcode: string | null }
export type ProjectionRow = { table: string; row: Partial<{ [key in string]: JsonValue }> }
export type QueryResult = { columns: string[]; rows: JsonValue[][] }
export type RasterJob = { width: number; height: number; /**
 * Image 1 bit empaquetée (MSB d'abord, 1 = noir), en base64.
 */
bits_b64: string; /**
 * Broche du tiroir (`false` = 2, `true` = 5) ; `None` = ne pas ouvrir.
 */
open_drawer: boolean | null }
export type Recorded = { seq: number; event_id: string; hash: string; device_time: string; /**
 * `true` si l'événement existait déjà (double envoi) : rien n'a été écrit.
 */
replayed: boolean }
export type ServerKey = { key_id: string; public_key: string }
/**
 * Rapport au support : état technique + journal expurgé. Aucun nom, téléphone, montant ni contenu de vente.
 */
export type SupportReport = { generated_at: string; app_version: string; os: string; encrypted_db: boolean; pending_ops: number; chain_head_seq: number; acked_seq: number; register_status: string | null; last_sync_at: string | null; server_time_offset_ms: number | null; clock_rollback: boolean; log: TechLogEntry[] }
export type SyncStatus = { online: boolean; pending_ops: number; last_sync_at: string | null; register_status: string | null; update_required: boolean; clock_rollback: boolean; server_time_offset_ms: number | null; training: boolean; /**
 * Code de la dernière erreur de synchronisation (`UPGRADE_REQUIRED`, `NETWORK_UNAVAILABLE`…), `None` si le
 * dernier échange a réussi. Affiché à l'écran pour le support.
 */
last_error: string | null }
export type TechLogEntry = { at: string; level: string; component: string; code: string; detail: string | null }
export type UpdateInfo = { version: string; notes: string | null; can_install_now: boolean }

/** shared declarations **/

import {
	invoke as __INVOKE,
	Channel as __CHANNEL__,
} from "../../ipc";
import * as __EVENT from "../../ipc";
import { type WebviewWindow as __WebviewWindow__ } from "../../ipc";

type __EventObj__<T> = {
	listen: (cb: (payload: T) => void) => () => void;
};

export type Result<T, E> =
	| { status: "ok"; data: T }
	| { status: "error"; error: E };

function __makeEvents__<T extends Record<string, any>>(mappings: Record<keyof T, string>) {
	return new Proxy({} as unknown as { [K in keyof T]: __EventObj__<T[K]> }, {
		get: (_, event: string) => {
			const name = mappings[event as keyof T];
			return { listen: (cb: (payload: any) => void) => __EVENT.listen(name, cb) };
		},
	});
}
