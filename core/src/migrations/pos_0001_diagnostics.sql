CREATE TABLE IF NOT EXISTS "local_tech_log" (
	"id" integer PRIMARY KEY AUTOINCREMENT,
	"at" text NOT NULL,
	"level" text NOT NULL,
	"component" text NOT NULL,
	"code" text NOT NULL,
	"detail" text
);
--> statement-breakpoint
CREATE INDEX IF NOT EXISTS "local_tech_log_at_idx" ON "local_tech_log" ("at");
