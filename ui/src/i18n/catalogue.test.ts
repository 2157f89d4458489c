import { describe, expect, test } from "vitest";
import { catalogues, MissingTranslationError, translateKey, translateSafe, type Locale } from "./index";

// The keys the till reads, by section, each with the parameters its text takes.
const TILL_KEYS: Record<string, string> = {
  errors: `
    AMOUNT_NOT_SAFE_INTEGER AMOUNT_OVERFLOW BARCODE_CHECK_DIGIT BARCODE_INVALID CART_EMPTY CART_LINE_DUPLICATE
    CART_LINE_NOT_FOUND CASH_AMOUNT_INVALID CASH_COUNT_INVALID CHEQUE_TRANSITION_INVALID COEFFICIENT_INVALID
    COST_INVALID CREDIT_CUSTOMER_REQUIRED CREDIT_DISABLED CREDIT_LIMIT_EXCEEDED DECIMAL_INVALID(value)
    DISCOUNT_INVALID DIVISION_BY_ZERO DOCUMENT_EMPTY INVALID_STEP LEDGER_ALLOCATION_INVALID MARGIN_INVALID
    MATCH_TOLERANCE_INVALID ORDER_TRANSITION_INVALID OVERPAYMENT_NON_CASH PAYMENT_DUPLICATE
    PAYMENT_INSUFFICIENT(remaining) PAYMENT_INVALID PAYMENT_NOT_FOUND PRICE_INVALID PRICE_NOT_FOUND QTY_INVALID
    QTY_NOT_SAFE_INTEGER QTY_PRECISION_EXCEEDED(precision) RANDOM_SOURCE_INVALID RETURN_LINE_NOT_FOUND
    RETURN_QTY_EXCEEDED SETTING_CONFIRMATION_REQUIRED SETTING_EFFECTIVE_DATE_REQUIRED SETTING_FORBIDDEN
    SETTING_LEVEL_NOT_ALLOWED SETTING_NOT_EFFECTIVE SETTING_RETROACTIVE SETTING_VALUE_INVALID TIME_INVALID
    VAT_RATE_INVALID WEIGHTS_INVALID
  `,
  payment_methods: "bank_transfer baridimob card_cib card_edahabia cash cheque customer_credit",
  "pos.approval": `
    not_allowed pick_manager reason_cash_out reason_cash_variance reason_credit_grant reason_diagnostics
    reason_discount reason_hardware reason_refund reason_training title
  `,
  "pos.blocked": "explain pending(count) reactivate retired_title revoked_title",
  "pos.cash_movement": "amount direction done kind reason record title",
  "pos.checkout": "change due exact payments received reference remaining rounding stamp_duty title working",
  "pos.common": "back cancel close finish loading next no retry skip yes",
  "pos.credit": "balance limit none pick search unlimited",
  "pos.diagnostics": `
    acked check_update clock clock_offset(seconds) clock_ok database encrypted export_consent export_report
    exported(path) log network not_encrypted pending_ops sync sync_now title update update_available(version)
    update_install update_none update_session_open version
  `,
  "pos.display": "change test_pattern total welcome",
  "pos.enroll": "code_label intro name_default name_label needs_network submit title working",
  "pos.errors": `
    CHAIN_HEAD_MOVED CUSTOMER_REQUIRED DEVICE_KEY_MISSING ENROLLMENT_CODE_FORMAT GENESIS_MISMATCH HARDWARE_ERROR
    KEY_VAULT_ERROR LOCAL_DB_ERROR LOCAL_DB_KEY_MISSING LOCAL_DB_UNREADABLE MONITOR_NOT_FOUND NETWORK_UNAVAILABLE
    PAYLOAD_INVALID PENDING_OPERATIONS REASON_REQUIRED REGISTER_ALREADY_ENROLLED REGISTER_NOT_ENROLLED
    RETURN_CUSTOMER_REQUIRED RETURN_EMPTY SERVER_ERROR TRAINING_DRAWER_DISABLED UPDATE_CHECK_FAILED
    UPDATE_SESSION_OPEN UPDATE_SIGNATURE_OR_INSTALL_FAILED Z_OPEN_SESSIONS generic(code)
  `,
  "pos.hardware": `
    arabic_ko_help arabic_ok com_ports detect display_enable display_screen display_test drawer_ok drawer_pin
    drawer_pin2 drawer_pin5 network_printers none_found open_drawer paper_width print_test saved scan_network
    scan_ok scan_progress(done,total) scan_prompt step_display step_drawer step_printer step_scanner step_test
    test_code_label(n) title windows_printers
  `,
  "pos.login": `
    error_code(code) lock locked(seconds) no_pin no_users no_users_empty no_users_offline no_users_update
    no_users_waiting pin_for(name) retry retrying title unknown_user wrong(remaining)
  `,
  "pos.menu": `
    cash_movement close_session customer_payment diagnostics drawer hardware language prerequisites returns theme
    title training_enter training_exit x_report z_close
  `,
  "pos.payment": "amount done method record title",
  "pos.prereq": "intro run title",
  "pos.prereq.checks.arch": "fix label",
  "pos.prereq.checks.disk_space": "fix label",
  "pos.prereq.checks.fast_startup": "fix label",
  "pos.prereq.checks.os": "fix label",
  "pos.prereq.checks.sleep": "fix label",
  "pos.prereq.checks.smart_app_control": "fix label",
  "pos.prereq.checks.ssd": "fix label",
  "pos.prereq.checks.standard_account": "fix label",
  "pos.prereq.checks.timezone": "fix label",
  "pos.prereq.checks.update_active_hours": "fix label",
  "pos.prereq.status": "error ok unknown warning",
  "pos.returns": `
    already_returned(qty) confirm defective done(reference) find not_found qty reason refund_cash refund_credit
    sellable sold_at(date) ticket_label title total
  `,
  "pos.sale": `
    cart_slot(slot) empty lines(count) max_carts new_cart no_price(name) no_results not_found(code) print_failed
    qty_title(name) recorded(ticket) reprint search_placeholder total
  `,
  "pos.sale.shortcuts": "f11 f12 f2 f4 f6 f7",
  "pos.session": `
    close close_intro close_title closed coins count_details count_total declared expected float_label
    invalid_amount notes open open_title reason_label variance variance_reason
  `,
  "pos.status": `
    clock_rollback last_sync(time) never_synced offline online pending(count) printer_missing register_blocked
    synced update_required
  `,
  "pos.training": "banner drawer_disabled ticket_watermark",
  "pos.x_report": "items print sales title",
  "pos.z": "done(number) intro run sales_count(count) title",
  ticket: `
    amount_due amount_in_words(words) capital(amount) cash_rounding cashier(name) change customer(name) discount
    duplicate ifu_mention number_label register(name) remaining stamp_duty subtotal_ht thanks total total_ttc
    vat_line(rate)
  `,
  "ticket.fiscal": "ai nif nis rc rib",
  "ticket.slip": "note reference",
  "ticket.slip.rows": `
    amount balance_after business_date credit_notes declared direction expected grand_total items_count kind method
    opening_float origin_ticket period_end period_start refund_method refund_total sales_count tickets_range
    total_ttc variance vat_base(rate) vat_tax(rate)
  `,
  "ticket.slip.signatures": "cashier customer manager",
  "ticket.slip.titles": "cash_movement credit_note customer_payment session_close x_report z_close",
  "ticket.slip.values": "bank_deposit expense float_topup in other_in other_out out owner_withdrawal supplier_payment",
  "ui.amount": "currency",
  "ui.keypad": "backspace clear label validate",
  units: "kg l m m2 piece",
};

// Texts that must read exactly so; the French-only ones have Arabic texts of our own.
const FIXED_ROWS: [key: string, fr: string, ar: string][] = [
  ["pos.errors.CHAIN_HEAD_MOVED", "Opération concurrente : réessayez", "عملية متزامنة: أعد المحاولة"],
  ["pos.errors.CUSTOMER_REQUIRED", "Choisissez un client", "اختر زبوناً"],
  ["pos.errors.DEVICE_KEY_MISSING", "Clé du poste introuvable : contactez le support", "مفتاح نقطة البيع غير موجود: اتصل بالدعم الفني"],
  ["pos.errors.ENROLLMENT_CODE_FORMAT", "Code d’activation invalide : 8 caractères", "رمز التفعيل غير صالح: 8 خانات"],
  ["pos.errors.GENESIS_MISMATCH", "Réponse du serveur incohérente : activation refusée", "رد الخادم غير متناسق: تم رفض التفعيل"],
  ["pos.errors.HARDWARE_ERROR", "Matériel injoignable", "تعذّر الوصول إلى العتاد"],
  ["pos.errors.KEY_VAULT_ERROR", "Clé de la caisse indéchiffrable sur ce compte utilisateur : ouvrez la session où la caisse est installée", "تعذّر فك تشفير مفتاح الصندوق في حساب المستخدم هذا: افتح الجلسة التي ثُبّت فيها الصندوق"],
  ["pos.errors.LOCAL_DB_ERROR", "Erreur de la base locale : contactez le support", "خطأ في القاعدة المحلية: اتصل بالدعم الفني"],
  ["pos.errors.LOCAL_DB_KEY_MISSING", "Clé de la base introuvable sur ce compte utilisateur : ouvrez la session où la caisse est installée ou contactez le support", "مفتاح القاعدة غير موجود في حساب المستخدم هذا: افتح الجلسة التي ثُبّت فيها الصندوق أو اتصل بالدعم الفني"],
  ["pos.errors.LOCAL_DB_UNREADABLE", "Base de la caisse illisible avec la clé de ce poste : contactez le support", "تعذّر فتح قاعدة الصندوق بمفتاح نقطة البيع هذه: اتصل بالدعم الفني"],
  ["pos.errors.MONITOR_NOT_FOUND", "Écran introuvable", "الشاشة غير موجودة"],
  ["pos.errors.NETWORK_UNAVAILABLE", "Pas de connexion Internet", "لا يوجد اتصال بالإنترنت"],
  ["pos.errors.PAYLOAD_INVALID", "Vente incohérente : contactez le support", "بيع غير متناسق: اتصل بالدعم الفني"],
  ["pos.errors.PENDING_OPERATIONS", "Des opérations ne sont pas encore synchronisées", "توجد عمليات لم تتم مزامنتها بعد"],
  ["pos.errors.REASON_REQUIRED", "Motif obligatoire", "السبب إلزامي"],
  ["pos.errors.REGISTER_ALREADY_ENROLLED", "Ce poste est déjà activé", "نقطة البيع هذه مفعّلة مسبقًا"],
  ["pos.errors.REGISTER_NOT_ENROLLED", "Ce poste n’est pas activé", "نقطة البيع هذه غير مفعّلة"],
  ["pos.errors.RETURN_CUSTOMER_REQUIRED", "Avoir sur carnet : le ticket doit porter un client", "قسيمة على الدفتر: يجب أن تحمل التذكرة اسم زبون"],
  ["pos.errors.RETURN_EMPTY", "Choisissez au moins un article à retourner", "اختر سلعة واحدة على الأقل للإرجاع"],
  ["pos.errors.SERVER_ERROR", "Le serveur a refusé la demande", "رفض الخادم الطلب"],
  ["pos.errors.TRAINING_DRAWER_DISABLED", "Tiroir désactivé en mode formation", "الدرج معطّل في وضع التدريب"],
  ["pos.errors.UPDATE_CHECK_FAILED", "Recherche de mise à jour impossible", "تعذّر البحث عن تحديث"],
  ["pos.errors.UPDATE_SESSION_OPEN", "Clôturez la session de caisse avant la mise à jour", "أقفل جلسة الصندوق قبل التحديث"],
  ["pos.errors.UPDATE_SIGNATURE_OR_INSTALL_FAILED", "Mise à jour refusée (signature) ou installation échouée", "تم رفض التحديث (التوقيع) أو فشل التثبيت"],
  ["pos.errors.Z_OPEN_SESSIONS", "Clôturez d’abord toutes les sessions de caisse", "أقفل جميع جلسات الصندوق أولاً"],
  ["pos.errors.generic", "Une erreur est survenue ({{code}})", "حدث خطأ ({{code}})"],
  ["errors.DECIMAL_INVALID", "Saisie invalide : « {{value}} ».", "إدخال غير صالح: «{{value}}»."],
  ["errors.PAYMENT_INSUFFICIENT", "Paiement insuffisant : il reste {{remaining}} à encaisser.", "الدفع غير كافٍ: يتبقى {{remaining}} للتحصيل."],
  ["errors.QTY_PRECISION_EXCEEDED", "Cet article accepte au plus {{precision}} décimale(s).", "هذه المادة تقبل {{precision}} أرقام عشرية على الأكثر."],
  ["errors.OVERPAYMENT_NON_CASH", "Le rendu de monnaie n’est possible que sur les espèces.", "إرجاع الباقي ممكن فقط عند الدفع نقدًا."],
  ["errors.BARCODE_CHECK_DIGIT", "Code-barres mal recopié : le chiffre de contrôle ne correspond pas.", "باركود منقول بشكل خاطئ: رقم التحقق غير مطابق."],
  ["errors.PRICE_NOT_FOUND", "Aucun prix de vente pour cet article.", "لا يوجد سعر بيع لهذه المادة."],
  ["errors.CREDIT_LIMIT_EXCEEDED", "Plafond de crédit du client dépassé.", "تم تجاوز سقف الكريدي لهذا الزبون."],
  ["errors.CASH_COUNT_INVALID", "Comptage invalide : vérifiez le nombre de billets et de pièces.", "عدّ غير صالح: تحقّق من عدد الأوراق والقطع النقدية."],
  ["errors.RETURN_QTY_EXCEEDED", "Quantité supérieure à ce qui reste à retourner.", "الكمية أكبر من المتبقي للإرجاع."],
  ["errors.CART_EMPTY", "Le panier est vide.", "السلة فارغة."],
  ["pos.enroll.title", "Activer ce poste de caisse", "تفعيل نقطة البيع هذه"],
  ["pos.enroll.intro", "Saisissez le code à 8 caractères affiché dans le back-office (Postes → Ajouter un poste).", "أدخل الرمز المكوّن من 8 خانات الظاهر في الإدارة (نقاط البيع ← إضافة نقطة بيع)."],
  ["pos.enroll.code_label", "Code d’activation", "رمز التفعيل"],
  ["pos.enroll.name_label", "Nom du poste", "اسم نقطة البيع"],
  ["pos.enroll.name_default", "Zozeze 1", "الصندوق 1"],
  ["pos.enroll.needs_network", "L’activation nécessite Internet (une seule fois).", "التفعيل يتطلب الإنترنت (مرة واحدة فقط)."],
  ["pos.enroll.submit", "Activer", "تفعيل"],
  ["pos.enroll.working", "Activation en cours…", "جارٍ التفعيل…"],
  ["pos.login.title", "Qui est à la caisse ?", "من على الصندوق؟"],
  ["pos.login.pin_for", "Code PIN de {{name}}", "الرمز السري لـ {{name}}"],
  ["pos.login.wrong", "Code incorrect. Essais restants : {{remaining}}", "رمز خاطئ. المحاولات المتبقية: {{remaining}}"],
  ["pos.login.locked", "Trop d’essais. Réessayez dans {{seconds}} s", "محاولات كثيرة. أعد المحاولة بعد {{seconds}} ثا"],
  ["pos.login.no_pin", "Aucun code PIN pour cet utilisateur : à définir dans le back-office.", "لا يوجد رمز سري لهذا المستخدم: يُحدَّد من الإدارة."],
  ["pos.login.unknown_user", "Utilisateur inconnu sur ce poste.", "مستخدم غير معروف على نقطة البيع هذه."],
  ["pos.login.no_users", "Aucun utilisateur sur ce poste pour l’instant", "لا يوجد مستخدمون على نقطة البيع هذه حاليًا"],
  ["pos.login.no_users_waiting", "Première synchronisation en cours : la liste des utilisateurs arrive dans quelques instants.", "المزامنة الأولى جارية: ستصل قائمة المستخدمين بعد لحظات."],
  ["pos.login.no_users_empty", "La caisse est synchronisée mais n’a reçu aucun utilisateur actif. Dans le back-office, vérifiez la page Utilisateurs de cette entreprise.", "الصندوق متزامن لكنه لم يتلقَّ أي مستخدم نشط. تحقق من صفحة المستخدمين لهذه المؤسسة في الإدارة."],
  ["pos.login.no_users_offline", "La caisse n’arrive pas à joindre le serveur. Vérifiez Internet sur ce PC, puis touchez « Réessayer maintenant ».", "لا يستطيع الصندوق الاتصال بالخادم. تحقق من الإنترنت على هذا الحاسوب، ثم اضغط «أعد المحاولة الآن»."],
  ["pos.login.no_users_update", "Le serveur refuse cette version de la caisse : une mise à jour est nécessaire. Contactez le support.", "يرفض الخادم هذا الإصدار من الصندوق: يلزم تحديث. اتصل بالدعم."],
  ["pos.login.error_code", "Code pour le support : {{code}}", "رمز للدعم: {{code}}"],
  ["pos.login.retry", "Réessayer maintenant", "أعد المحاولة الآن"],
  ["pos.login.retrying", "Synchronisation…", "جارٍ المزامنة…"],
  ["pos.status.online", "En ligne", "متصل"],
  ["pos.status.offline", "Hors ligne — les ventes continuent", "غير متصل — البيع مستمر"],
  ["pos.status.synced", "Tout est synchronisé", "كل شيء متزامن"],
  ["pos.status.pending", "Opérations en attente : {{count}}", "عمليات في الانتظار: {{count}}"],
  ["pos.status.last_sync", "Dernière synchro : {{time}}", "آخر مزامنة: {{time}}"],
  ["pos.status.never_synced", "Jamais synchronisé", "لم تتم أي مزامنة"],
  ["pos.status.clock_rollback", "L’heure du PC a reculé : prévenez le gérant", "ساعة الحاسوب رجعت إلى الوراء: أبلغ المسيّر"],
  ["pos.status.update_required", "Mise à jour obligatoire : à installer à la clôture", "تحديث إجباري: يُثبَّت عند الإقفال"],
  ["pos.status.register_blocked", "Poste bloqué par le serveur : contactez le gérant", "نقطة البيع موقوفة من الخادم: اتصل بالمسيّر"],
  ["pos.status.printer_missing", "Imprimante absente : la vente continue, ticket réimprimable", "الطابعة غير متصلة: البيع مستمر ويمكن إعادة طباعة التذكرة"],
  ["pos.sale.print_failed", "Ticket non imprimé : vente enregistrée, réimpression possible", "لم تُطبع التذكرة: البيع مسجّل، إعادة الطباعة ممكنة"],
  ["pos.training.banner", "MODE FORMATION — ventes fictives, rien n’est enregistré ni compté", "وضع التدريب — مبيعات وهمية، لا شيء يُسجَّل أو يُحتسب"],
  ["pos.training.ticket_watermark", "FORMATION — SANS VALEUR", "تدريب — بدون قيمة"],
  ["pos.training.drawer_disabled", "Tiroir désactivé en formation", "الدرج معطّل في وضع التدريب"],
];

const FIXED_FRENCH: [key: string, fr: string][] = [
  ["errors.AMOUNT_NOT_SAFE_INTEGER", "Montant invalide."],
  ["errors.AMOUNT_OVERFLOW", "Montant trop élevé pour être traité."],
  ["errors.CART_LINE_DUPLICATE", "Cette ligne est déjà dans le panier."],
  ["errors.CART_LINE_NOT_FOUND", "Ligne introuvable dans le panier."],
  ["errors.CASH_AMOUNT_INVALID", "Montant d’espèces invalide."],
  ["errors.CREDIT_CUSTOMER_REQUIRED", "Choisissez un client pour vendre à crédit."],
  ["errors.DISCOUNT_INVALID", "Remise invalide : elle ne peut pas dépasser le montant."],
  ["errors.DIVISION_BY_ZERO", "Calcul impossible (division par zéro)."],
  ["errors.INVALID_STEP", "Règle d’arrondi invalide."],
  ["errors.PAYMENT_DUPLICATE", "Ce paiement est déjà enregistré."],
  ["errors.PAYMENT_INVALID", "Montant de paiement invalide."],
  ["errors.PAYMENT_NOT_FOUND", "Paiement introuvable."],
  ["errors.PRICE_INVALID", "Prix invalide."],
  ["errors.QTY_INVALID", "La quantité doit être supérieure à zéro."],
  ["errors.QTY_NOT_SAFE_INTEGER", "Quantité invalide."],
  ["errors.RANDOM_SOURCE_INVALID", "Générateur d’identifiants indisponible."],
  ["errors.RETURN_LINE_NOT_FOUND", "Cette ligne ne figure pas sur le ticket d’origine."],
  ["errors.TIME_INVALID", "Date ou heure invalide."],
  ["errors.VAT_RATE_INVALID", "Taux de TVA invalide."],
  ["errors.WEIGHTS_INVALID", "Répartition impossible."],
  ["pos.approval.not_allowed", "Cet utilisateur ne peut pas valider cette action"],
  ["pos.approval.pick_manager", "Gérant qui valide"],
  ["pos.approval.reason_cash_out", "Sortie d’espèces au-delà du plafond"],
  ["pos.approval.reason_cash_variance", "Écart de caisse au-delà de la tolérance"],
  ["pos.approval.reason_credit_grant", "Crédit au-delà du plafond"],
  ["pos.approval.reason_diagnostics", "Accès à la page Diagnostic"],
  ["pos.approval.reason_discount", "Remise au-delà du plafond"],
  ["pos.approval.reason_hardware", "Réglage du matériel"],
  ["pos.approval.reason_refund", "Remboursement au-delà du plafond"],
  ["pos.approval.reason_training", "Entrer ou sortir du mode formation"],
  ["pos.approval.title", "Validation par le gérant"],
  ["pos.cash_movement.done", "Mouvement enregistré"],
  ["pos.payment.done", "Versement enregistré"],
  ["pos.returns.done", "Avoir {{reference}} enregistré"],
  ["pos.returns.not_found", "Ticket introuvable sur ce poste"],
  ["pos.sale.empty", "Scannez un article pour commencer"],
  ["pos.sale.max_carts", "Nombre maximal de paniers en attente atteint"],
  ["pos.sale.no_price", "Pas de prix de vente pour : {{name}}"],
  ["pos.sale.no_results", "Aucun article trouvé"],
  ["pos.sale.not_found", "Code inconnu : {{code}}"],
  ["pos.sale.recorded", "Vente {{ticket}} enregistrée"],
  ["pos.sale.search_placeholder", "Scanner ou chercher : nom, référence, 4x40…"],
  ["pos.session.closed", "Session clôturée"],
  ["pos.session.invalid_amount", "Montant invalide"],
  ["pos.session.variance_reason", "Écart à justifier : motif obligatoire et validation du gérant"],
  ["pos.z.done", "Z n° {{number}} enregistré"],
];

const LOCALES: Locale[] = ["fr", "ar"];

function tillKeys(): Map<string, string[]> {
  const keys = new Map<string, string[]>();
  for (const [section, names] of Object.entries(TILL_KEYS)) {
    for (const entry of names.trim().split(/\s+/)) {
      const [, name = "", params] = /^(\w+)(?:\((.*)\))?$/.exec(entry) ?? [];
      keys.set(`${section}.${name}`, params ? params.split(",") : []);
    }
  }
  return keys;
}

function isPlural(node: object): boolean {
  return typeof (node as { other?: unknown }).other === "string";
}

/** Leaf paths of a tree; a plural leaf counts once, whatever forms its language has. */
function leafPaths(node: object, prefix = ""): string[] {
  return Object.entries(node).flatMap(([segment, child]) =>
    typeof child === "object" && !isPlural(child) ? leafPaths(child, `${prefix}${segment}.`) : [prefix + segment],
  );
}

function placeholders(text: string): string[] {
  return [...new Set([...text.matchAll(/\{\{(\w+)\}\}/g)].map((m) => m[1] ?? ""))].sort();
}

function allTexts(locale: Locale): [key: string, text: string][] {
  return leafPaths(catalogues[locale]).map((key) => [key, translateKey(locale, key)]);
}

describe("the catalogue holds the till's keys", () => {
  const keys = tillKeys();

  test("the key list is complete", () => {
    expect(keys.size).toBe(407);
  });

  test.each(LOCALES)("%s has exactly those keys, each a text", (locale) => {
    expect(leafPaths(catalogues[locale]).sort()).toEqual([...keys.keys()].sort());
    for (const key of keys.keys()) expect(translateKey(locale, key), key).toMatch(/\S/);
  });

  test("placeholders are the key's parameters in both languages", () => {
    for (const [key, params] of keys) {
      const expected = [...params].sort();
      expect(placeholders(translateKey("fr", key)), `fr ${key}`).toEqual(expected);
      expect(placeholders(translateKey("ar", key)), `ar ${key}`).toEqual(expected);
    }
  });
});

describe("fixed texts", () => {
  test("read exactly as written in both languages", () => {
    const actual = FIXED_ROWS.map(([key]) => [key, translateKey("fr", key), translateKey("ar", key)]);
    expect(actual).toEqual(FIXED_ROWS);
  });

  test("read exactly as written in French", () => {
    expect(FIXED_FRENCH.map(([key]) => [key, translateKey("fr", key)])).toEqual(FIXED_FRENCH);
  });
});

// The till runs on Debian: its texts speak of it, and the prerequisite rows that only Windows has say they do not
// apply.
describe("the texts of the Linux till", () => {
  const NOT_ON_LINUX = ["fast_startup", "smart_app_control", "update_active_hours"];
  const SAYS: Record<Locale, { label: string; fix: string }> = {
    fr: { label: "ne s’applique pas sous Linux", fix: "rien à faire" },
    ar: { label: "لا ينطبق على لينكس", fix: "لا شيء يُفعل" },
  };

  test.each(LOCALES)("%s", (locale) => {
    const texts = allTexts(locale);
    const onlyWindows = (key: string) => NOT_ON_LINUX.some((id) => key.startsWith(`pos.prereq.checks.${id}.`));
    // no text names Windows but to say a row does not apply, and no prerequisite leads through its settings menus
    expect(texts.filter(([key, text]) => !onlyWindows(key) && /Windows|ويندوز/.test(text))).toEqual([]);
    expect(texts.filter(([key, text]) => key.startsWith("pos.prereq.") && /[→←]/.test(text))).toEqual([]);
    for (const id of NOT_ON_LINUX) {
      expect(translateKey(locale, `pos.prereq.checks.${id}.label`)).toContain(SAYS[locale].label);
      expect(translateKey(locale, `pos.prereq.checks.${id}.fix`)).toContain(SAYS[locale].fix);
    }
    expect(translateKey(locale, "pos.prereq.checks.timezone.fix")).toContain("timedatectl set-timezone Africa/Algiers");
    expect(translateKey(locale, "pos.prereq.checks.sleep.fix")).toContain("IdleAction=ignore");
  });
});

// Each rule is a pattern that no text of its language may match.
const TYPOGRAPHY: Record<Locale, [rule: string, pattern: RegExp][]> = {
  fr: [
    ["typographic apostrophe and ellipsis", /'|\.\.\./],
    ["blank before : and ?", /\S[:?](\s|$)/],
    ["blanks inside guillemets", /«\S|\S»/],
    ["Latin digits, French arrow and punctuation", /[\u0660-\u0669\u06f0-\u06f9\u2190\u060c\u061f]/],
  ],
  ar: [
    ["Arabic comma, question mark and semicolon", /[,?;]/],
    ["typographic apostrophe and ellipsis", /'|\.\.\./],
    ["Latin digits and the Arabic arrow", /[\u0660-\u0669\u06f0-\u06f9\u2192]/],
  ],
};

describe("typography", () => {
  test.each(LOCALES)("%s", (locale) => {
    const texts = allTexts(locale);
    for (const [rule, pattern] of TYPOGRAPHY[locale]) {
      expect(texts.filter(([, text]) => pattern.test(text)), rule).toEqual([]);
    }
  });
});

describe("telling cases", () => {
  test.each([
    ["fr", "pos.errors.generic", { code: "UI" }, "Une erreur est survenue (UI)"],
    ["ar", "pos.errors.generic", { code: "UI" }, "حدث خطأ (UI)"],
    ["fr", "pos.login.locked", { seconds: 31 }, "Trop d’essais. Réessayez dans 31 s"],
    ["fr", "pos.menu.language", {}, "العربية"],
    ["ar", "pos.menu.language", {}, "Français"],
  ] as const)("%s %s %o", (locale, key, params, expected) => {
    expect(translateKey(locale, key, params)).toBe(expected);
  });

  test("a missing key raises, and the safe translator shows the generic error with the key", () => {
    expect(() => translateKey("fr", "pos.sale.nope")).toThrow(
      new MissingTranslationError("fr", "pos.sale.nope"),
    );
    expect(() => translateKey("ar", "pos.sale.nope")).toThrow("Clé de traduction manquante : ar:pos.sale.nope");
    expect(translateSafe("fr", "pos.sale.nope")).toBe("Une erreur est survenue (pos.sale.nope)");
  });
});
