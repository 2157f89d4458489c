// The built front end served on loopback as the till's shell serves it: the same asset fallbacks, the same content
// security policy. The browser test bed opens it in Chromium; scripts/try.sh serves it for a person to try.
import { readFileSync, statSync } from "node:fs";
import { createServer, type Server } from "node:http";
import type { AddressInfo } from "node:net";
import { extname, join, normalize, sep } from "node:path";
import { built, BUILD_DIR, ROOT } from "../build";

export const DIST = process.env.POS_UI_DIST ?? join(BUILD_DIR, "ui/dist");

/** The policy the till sends with its page, read from the shell's configuration so the two cannot differ. */
export function tillPolicy(): string {
  const config = readFileSync(join(ROOT, "src/config.cpp"), "utf8");
  const header = readFileSync(join(ROOT, "src/config.h"), "utf8");
  const body = config.slice(config.indexOf("std::string content_security_policy()"));
  const format = body.slice(body.indexOf("fmt::format("), body.indexOf(";\n"));
  const literal = [...format.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((m) => m[1]).join("");
  const origin = /kCommandChannelOrigin = "([^"]+)"/.exec(header)?.[1];
  if (!literal.startsWith("default-src") || !origin) throw new Error("the till's policy could not be read");
  return literal.replace("{}", origin);
}

const TYPES: Record<string, string> = {
  ".html": "text/html; charset=utf-8",
  ".js": "text/javascript; charset=utf-8",
  ".css": "text/css; charset=utf-8",
  ".woff2": "font/woff2",
  ".woff": "font/woff",
};

function isFile(path: string): boolean {
  try {
    return statSync(path).isFile();
  } catch {
    return false;
  }
}

/**
 * p, then p.html, then p/index.html, then the page itself, as the shell's asset lookup answers; on `port`, or on any
 * free one.
 */
export async function startServer(dist = DIST, port = 0): Promise<{ url: string; close(): Promise<void> }> {
  built("index.html", dist);
  const policy = tillPolicy();
  const server: Server = createServer((req, res) => {
    const path = decodeURIComponent(new URL(req.url ?? "/", "http://x").pathname);
    const inside = (p: string) => {
      const full = normalize(join(dist, p));
      return full.startsWith(normalize(dist + sep)) ? full : join(dist, "index.html");
    };
    const file = [path, `${path}.html`, `${path}/index.html`, "/index.html"].map(inside).find(isFile)!;
    const headers: Record<string, string> = { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream", "X-Content-Type-Options": "nosniff" };
    if (file === join(dist, "index.html")) headers["Content-Security-Policy"] = policy;
    res.writeHead(200, headers).end(readFileSync(file));
  });
  return new Promise((done, failed) => {
    server.once("error", failed);
    server.listen(port, "127.0.0.1", () =>
      done({
        url: `http://127.0.0.1:${(server.address() as AddressInfo).port}`,
        close: () => new Promise<void>((closed) => server.close(() => closed())),
      }),
    );
  });
}

