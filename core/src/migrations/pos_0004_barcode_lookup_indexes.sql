-- A scan checks its barcode and the barcode's product in two indexes that hold every column the lookup reads, so
-- it reads one leaf of each and no table row: on a catalogue larger than the page cache each page missed costs a
-- decryption. The code and the product's id lead, so that no read by tenant alone takes these indexes for a scan;
-- the barcode's deleted_at comes next so that the lookup can seek on it and prefers this index to the unique one.
CREATE INDEX IF NOT EXISTS "catalog_barcodes_lookup_idx" ON "catalog_barcodes" ("code", "tenant_id", "deleted_at", "product_id", "packaging_id");
--> statement-breakpoint
CREATE INDEX IF NOT EXISTS "catalog_products_lookup_idx" ON "catalog_products" ("id", "tenant_id", "is_active", "deleted_at");
